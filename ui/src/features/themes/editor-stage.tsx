import { ActionButton } from "../../components";
import { SceneLightPreview } from "../../components/scene-light-preview/SceneLightPreview";
import { soundNote } from "../../components/scene-light-preview/model";
import type { JsonObject } from "../../lib/plain-object";
import type { Scene } from "./scene-ops";

export interface EditorStageProps {
  title: string;
  scene: Scene;
  config: JsonObject;
  // The states that play the current scene, the selected one included.
  sharing: string[];
  connected: boolean;
  playing: boolean;
  onIndependent: () => void;
  onPlay: () => void;
}

// The preview stage: the selected state's scene on three lights, the sharing notice, and the
// button that plays the draft's state on the light.
export function EditorStage(props: EditorStageProps) {
  const { scene, sharing, connected } = props;
  const transition = props.config.transition_ms;
  return (
    <div className="te-stage">
      <div className="te-stage__head">
        <strong>当前预览</strong>
        <span>{props.title}</span>
      </div>
      <div className="te-preview">
        <SceneLightPreview
          scene={scene}
          transitionMs={typeof transition === "number" ? transition : undefined}
        />
        <span className="te-preview__sound-note">{soundNote(scene)}</span>
      </div>
      {sharing.length > 1 && (
        <div className="te-shared te-shared--stage">
          <span>{sharing.length} 个状态共用</span>
          <ActionButton onClick={props.onIndependent}>独立</ActionButton>
        </div>
      )}
      <ActionButton
        tone="primary"
        className="te-stage__listen"
        disabled={!connected}
        busy={props.playing}
        onClick={props.onPlay}
      >
        {connected ? "在设备上试听" : "连接设备后可试听"}
      </ActionButton>
      <p className="te-stage__note">软件预览会模拟真实动效；连上灯牌即可体验实际灯光与声音。</p>
    </div>
  );
}
