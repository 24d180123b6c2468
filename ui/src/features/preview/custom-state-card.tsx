import { Send } from "lucide-react";
import { useState, type FormEvent } from "react";
import { ActionButton, Card, runDetached } from "../../components";
import { useNotify } from "../../lib/store";
import { CUSTOM_NAME_MAX, isValidCustomName, normalizeCustomName, pushRecent } from "./model";

export interface CustomStateCardProps {
  // Triggers the named state; resolves when the trigger has ended, whatever its outcome.
  onTrigger: (state: string) => Promise<unknown>;
}

// A business state of the user's own naming, and the names triggered from here during this visit.
export function CustomStateCard({ onTrigger }: CustomStateCardProps) {
  const notify = useNotify();
  const [customName, setCustomName] = useState("");
  const [recent, setRecent] = useState<string[]>([]);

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
    await onTrigger(name);
    setRecent((current) => pushRecent(current, name));
    setCustomName("");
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
              <button key={name} type="button" onClick={() => runDetached(onTrigger(name))}>
                {name}
              </button>
            ))}
          </div>
        )}
      </form>
    </Card>
  );
}
