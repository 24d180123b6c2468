import { DesktopApi } from "../../lib/desktop-api";
import { useAppRecords } from "../../lib/store";
import { useAction } from "../../lib/use-action";
import { InlineAlert, PageHeader, runDetached } from "../../components";
import { stateLabel, themeLabel } from "../../components/labels";
import { CustomStateCard } from "./custom-state-card";
import { DangerZone, ReplayCard } from "./light-actions";
import { replayMessage, triggerMessage } from "./model";
import { StandardStatesCard } from "./standard-states-card";

const RESET = "RESET";

// The state and light test: sets the business state by hand (a standard state or a custom name),
// replays the current effect on the light and stops every output. Triggers, the replay and the
// reset share one busy key: the standard buttons wait while any of them runs.
export function PreviewPage() {
  const { snapshot } = useAppRecords();
  const action = useAction("any");

  const connected = snapshot?.device.connected === true;
  const currentState = snapshot?.business.state ?? "IDLE";
  const activeTheme = snapshot?.activeTheme ?? "";

  // The wording follows the connection as it was when the action started.
  const trigger = (state: string) => {
    const connectedAtStart = connected;
    return action.run(state, () => DesktopApi.triggerState(state), {
      success: {
        tone: "success",
        title: "状态已切换",
        message: triggerMessage(stateLabel(state).title, connectedAtStart),
      },
      failure: "操作失败",
    });
  };

  const replay = () => {
    const state = currentState;
    return action.run(state, () => DesktopApi.previewScene(state, activeTheme), {
      success: {
        tone: "success",
        title: "灯效已发送到灯牌",
        message: replayMessage(stateLabel(state).title),
      },
      failure: "操作失败",
    });
  };

  const reset = () =>
    action.run(RESET, () => DesktopApi.resetOutputs(), {
      success: { tone: "success", title: "输出已重置" },
      failure: "重置失败",
    });

  return (
    <div className="page-stack page-stack--narrow">
      <PageHeader
        title="状态与灯效测试"
        description={
          <>
            模拟业务状态，或在灯牌上测试{" "}
            <strong className="accent-text">
              {activeTheme ? themeLabel(activeTheme) : "当前主题"}
            </strong>
          </>
        }
      />
      {!connected && (
        <InlineAlert tone="info" title="当前没有连接设备">
          你仍可模拟业务状态；连接灯牌后才能看到实际灯光和听到提示音。
        </InlineAlert>
      )}
      <StandardStatesCard
        currentState={currentState}
        disabled={action.busy}
        onTrigger={(state) => runDetached(trigger(state))}
      />
      <CustomStateCard onTrigger={trigger} />
      <ReplayCard connected={connected} onReplay={() => runDetached(replay())} />
      <DangerZone busy={action.busyKey === RESET} onReset={() => runDetached(reset())} />
    </div>
  );
}

export { PreviewPage as Component };
