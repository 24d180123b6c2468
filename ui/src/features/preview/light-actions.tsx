import { BellRing, Power, RotateCcw } from "lucide-react";
import { ActionButton, Card } from "../../components";

// Plays the current state's effect of the active theme on the light again, without changing
// the state; only with a light connected.
export function ReplayCard({ connected, onReplay }: { connected: boolean; onReplay: () => void }) {
  return (
    <Card className="preview-actions-card">
      <BellRing size={22} aria-hidden="true" />
      <div className="preview-actions-card__copy">
        <strong>在灯牌上试听当前效果</strong>
        <small>重新播放灯光和声音，不改变软件状态</small>
      </div>
      <ActionButton disabled={!connected} onClick={onReplay}>
        <Power size={16} aria-hidden="true" /> 试听当前灯效
      </ActionButton>
    </Card>
  );
}

// Stops every output and returns the state to idle.
export function DangerZone({ busy, onReset }: { busy: boolean; onReset: () => void }) {
  return (
    <div className="danger-zone">
      <div className="danger-zone__copy">
        <strong>恢复为空闲</strong>
        <span>停止灯效和蜂鸣，并将业务状态恢复为空闲。</span>
      </div>
      <ActionButton tone="danger" busy={busy} onClick={onReset}>
        <RotateCcw size={16} aria-hidden="true" /> 恢复为空闲
      </ActionButton>
    </div>
  );
}
