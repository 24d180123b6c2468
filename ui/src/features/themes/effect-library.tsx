import { ActionButton } from "../../components";
import type { ThemeDocument } from "../../lib/theme-document";
import { statesUsingScene } from "./document-ops";

export interface EffectLibraryProps {
  draft: ThemeDocument;
  sharing: string[];
  onIndependent: () => void;
}

// The end of the per-light section: who shares the current scene, every scene of the draft with
// the states that play it, and the draft as the JSON that saving sends.
export function EffectLibrary({ draft, sharing, onIndependent }: EffectLibraryProps) {
  const sceneNames = Object.keys(draft.scenes);
  return (
    <>
      {sharing.length > 1 && (
        <div className="te-shared">
          <span>多个状态共用这套效果：{sharing.join("、")}</span>
          <ActionButton onClick={onIndependent}>让本状态独立</ActionButton>
        </div>
      )}
      <details className="te-json">
        <summary>查看效果库（共 {sceneNames.length} 个）</summary>
        <dl>
          {sceneNames.map((name) => {
            const users = statesUsingScene(draft, name);
            return (
              <div key={name}>
                <dt>{name}</dt>
                <dd>{users.length > 0 ? users.join("、") : "尚未使用"}</dd>
              </div>
            );
          })}
        </dl>
      </details>
      <details className="te-json">
        <summary>查看生成的主题 JSON</summary>
        <pre>{JSON.stringify(draft, null, 2)}</pre>
      </details>
    </>
  );
}
