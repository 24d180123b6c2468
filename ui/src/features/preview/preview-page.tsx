import { BellRing, Power, RotateCcw, Send } from "lucide-react";
import { useState, type FormEvent } from "react";
import { DesktopApi } from "../../lib/desktop-api";
import { normalizeError } from "../../lib/errors";
import { useAppState } from "../../lib/store";
import { runDetached } from "../../components/class-names";
import { ActionButton, Card, InlineAlert, PageHeader, TrafficBadge } from "../../components";
import { stateLabel, themeLabel } from "../../components/labels";
import {
  CUSTOM_NAME_MAX,
  isValidCustomName,
  normalizeCustomName,
  pushRecent,
  replayMessage,
  STANDARD_STATES,
  triggerMessage,
} from "./model";

const RESET = "RESET";

export function PreviewPage() {
  const { snapshot, notify } = useAppState();
  const [busyKey, setBusyKey] = useState<string | null>(null);
  const [customName, setCustomName] = useState("");
  const [recent, setRecent] = useState<string[]>([]);

  const connected = snapshot?.device.connected === true;
  const currentState = snapshot?.business.state ?? "IDLE";
  const activeTheme = snapshot?.activeTheme ?? "";

  // The wording follows the connection as it was when the action started.
  const trigger = async (state: string) => {
    const connectedAtStart = connected;
    setBusyKey(state);
    try {
      await DesktopApi.triggerState(state);
      notify({
        tone: "success",
        title: "状态已切换",
        message: triggerMessage(stateLabel(state).title, connectedAtStart),
      });
    } catch (error) {
      notify({ tone: "error", title: "操作失败", message: normalizeError(error).message });
    } finally {
      setBusyKey(null);
    }
  };

  const replay = async () => {
    const state = currentState;
    setBusyKey(state);
    try {
      await DesktopApi.previewScene(state, activeTheme);
      notify({
        tone: "success",
        title: "灯效已发送到灯牌",
        message: replayMessage(stateLabel(state).title),
      });
    } catch (error) {
      notify({ tone: "error", title: "操作失败", message: normalizeError(error).message });
    } finally {
      setBusyKey(null);
    }
  };

  const submit = async () => {
    const name = normalizeCustomName(customName);
    if (!isValidCustomName(name)) {
      notify({
        tone: "error",
        title: "状态名格式不正确",
        message: "仅支持字母、数字、下划线和连字符",
      });
      return;
    }
    await trigger(name);
    setRecent((current) => pushRecent(current, name));
    setCustomName("");
  };

  const reset = async () => {
    setBusyKey(RESET);
    try {
      await DesktopApi.resetOutputs();
      notify({ tone: "success", title: "输出已重置" });
    } catch (error) {
      notify({ tone: "error", title: "重置失败", message: normalizeError(error).message });
    } finally {
      setBusyKey(null);
    }
  };

  const blank = customName.trim() === "";
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    // Enter in a blank input does what the disabled button would: nothing.
    if (!blank) {
      runDetached(submit());
    }
  };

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

      <Card>
        <div className="section-kicker">标准状态</div>
        <div className="state-button-grid">
          {STANDARD_STATES.map((state) => (
            <button
              key={state}
              type="button"
              className="state-button"
              aria-pressed={currentState === state}
              disabled={busyKey !== null}
              onClick={() => runDetached(trigger(state))}
            >
              <TrafficBadge state={state} compact />
              <strong>{stateLabel(state).title}</strong>
            </button>
          ))}
        </div>
      </Card>

      <Card>
        <div className="section-kicker">自定义状态</div>
        <form className="custom-state-form" onSubmit={onSubmit}>
          <div className="custom-state-controls">
            <div className="field field--grow">
              <label htmlFor="custom-state">状态名称</label>
              <input
                id="custom-state"
                type="text"
                maxLength={CUSTOM_NAME_MAX}
                placeholder="例如 REVIEW（等待审核）"
                aria-describedby="custom-state-help"
                autoComplete="off"
                spellCheck={false}
                value={customName}
                onChange={(event) => setCustomName(event.target.value)}
              />
            </div>
            <ActionButton tone="primary" disabled={blank} onClick={() => runDetached(submit())}>
              <Send size={16} aria-hidden="true" /> 触发
            </ActionButton>
          </div>
          <p id="custom-state-help">当前主题没有对应效果时，将使用“空闲”效果。</p>
          {recent.length > 0 && (
            <div className="recent-states">
              <span>最近使用</span>
              {recent.map((name) => (
                <button key={name} type="button" onClick={() => runDetached(trigger(name))}>
                  {name}
                </button>
              ))}
            </div>
          )}
        </form>
      </Card>

      <Card className="preview-actions-card">
        <BellRing size={22} aria-hidden="true" />
        <div className="preview-actions-card__copy">
          <strong>在灯牌上试听当前效果</strong>
          <small>重新播放灯光和声音，不改变软件状态</small>
        </div>
        <ActionButton disabled={!connected} onClick={() => runDetached(replay())}>
          <Power size={16} aria-hidden="true" /> 试听当前灯效
        </ActionButton>
      </Card>

      <div className="danger-zone">
        <div className="danger-zone__copy">
          <strong>恢复为空闲</strong>
          <span>停止灯效和蜂鸣，并将业务状态恢复为空闲。</span>
        </div>
        <ActionButton tone="danger" busy={busyKey === RESET} onClick={() => runDetached(reset())}>
          <RotateCcw size={16} aria-hidden="true" /> 恢复为空闲
        </ActionButton>
      </div>
    </div>
  );
}

export { PreviewPage as Component };
