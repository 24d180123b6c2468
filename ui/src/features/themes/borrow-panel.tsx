import { ChevronDown, WandSparkles } from "lucide-react";
import { useId } from "react";
import { ActionButton } from "../../components";
import { mergeClassNames } from "../../components/class-names";
import type { ThemeMeta } from "../../lib/types";
import { STANDARD_STATES, statePresentation, themeDisplay } from "./labels";

export interface BorrowPanelProps {
  open: boolean;
  onToggle: () => void;
  themes: ThemeMeta[];
  theme: string;
  state: string;
  targetTitle: string;
  onTheme: (theme: string) => void;
  onState: (state: string) => void;
  // Borrowing runs.
  borrowing: boolean;
  onBorrow: () => void;
}

// Copies one standard state's scene and settings from another theme into the selected state.
export function BorrowPanel(props: BorrowPanelProps) {
  const themeId = useId();
  const stateId = useId();
  return (
    <div className="te-borrow">
      <button
        type="button"
        className="te-borrow__trigger"
        aria-expanded={props.open}
        onClick={props.onToggle}
      >
        <WandSparkles size={16} aria-hidden="true" />
        <span className="te-borrow__heading">
          <strong>借用主题效果</strong>
          <small>复制其他主题的灯光与声音到当前状态</small>
        </span>
        <ChevronDown
          size={16}
          aria-hidden="true"
          className={mergeClassNames("te-chevron", props.open && "is-open")}
        />
      </button>
      {props.open && (
        <div className="te-borrow__panel">
          <div className="te-borrow__fields">
            <div className="field">
              <label htmlFor={themeId}>来源主题</label>
              <select
                id={themeId}
                value={props.theme}
                onChange={(e) => props.onTheme(e.target.value)}
              >
                {props.themes.map((meta) => (
                  <option
                    key={`${meta.builtin ? "builtin" : "user"}:${meta.name}`}
                    value={meta.name}
                  >
                    {themeDisplay(meta.name).name}
                  </option>
                ))}
              </select>
            </div>
            <div className="field">
              <label htmlFor={stateId}>来源状态</label>
              <select
                id={stateId}
                value={props.state}
                onChange={(e) => props.onState(e.target.value)}
              >
                {STANDARD_STATES.map((state) => (
                  <option key={state} value={state}>
                    {statePresentation(state).title}
                  </option>
                ))}
              </select>
            </div>
          </div>
          <div className="te-borrow__action">
            <span>将覆盖：当前主题 · {props.targetTitle}</span>
            <ActionButton busy={props.borrowing} onClick={props.onBorrow}>
              借用此效果
            </ActionButton>
          </div>
        </div>
      )}
    </div>
  );
}
