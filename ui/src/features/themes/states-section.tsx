import { Plus, Trash2 } from "lucide-react";
import type { KeyboardEvent } from "react";
import { ActionButton } from "../../components";
import { mergeClassNames } from "../../components/class-names";
import { statePresentation } from "./labels";

export interface StatesSectionProps {
  states: string[];
  selectedState: string;
  newStateText: string;
  onSelect: (state: string) => void;
  onType: (text: string) => void;
  onAdd: () => void;
  onDelete: () => void;
}

// "为哪个状态设计？": one chip per state of the draft, the input that adds a custom state, and the
// deletion of the selected state when it is not a standard one.
export function StatesSection(props: StatesSectionProps) {
  const { selectedState, newStateText } = props;
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && !event.nativeEvent.isComposing) {
      event.preventDefault();
      props.onAdd();
    }
  };
  return (
    <section className="te-section">
      <div className="te-section__head">
        <h3>为哪个状态设计？</h3>
        <p>标准状态固定保留，你也可以添加自己的状态。</p>
      </div>
      <div className="te-state-chips" role="tablist" aria-label="业务状态">
        {props.states.map((state) => {
          const look = statePresentation(state);
          const isSelected = state === selectedState;
          return (
            <button
              key={state}
              type="button"
              role="tab"
              aria-selected={isSelected}
              className={mergeClassNames("te-state-chip", isSelected && "is-active")}
              onClick={() => props.onSelect(state)}
            >
              <span
                className="te-state-chip__dot"
                style={{ background: look.accent }}
                aria-hidden="true"
              />
              <span className="te-state-chip__title">{look.title}</span>
              {!look.standard && <code className="te-state-chip__code">{state}</code>}
            </button>
          );
        })}
      </div>
      <div className="te-state-actions">
        <div className="te-state-new">
          <input
            type="text"
            aria-label="新增自定义状态"
            placeholder="状态标识，例如 REVIEW（等待审核）"
            spellCheck={false}
            autoComplete="off"
            value={newStateText}
            onChange={(e) => props.onType(e.target.value)}
            onKeyDown={onKey}
          />
          <ActionButton disabled={newStateText.trim() === ""} onClick={props.onAdd}>
            <Plus size={16} aria-hidden="true" />
            添加
          </ActionButton>
        </div>
        {!statePresentation(selectedState).standard && (
          <ActionButton tone="danger" onClick={props.onDelete}>
            <Trash2 size={16} aria-hidden="true" />
            删除这个状态
          </ActionButton>
        )}
      </div>
    </section>
  );
}
