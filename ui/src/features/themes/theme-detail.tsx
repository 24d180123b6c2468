import { Pencil } from "lucide-react";
import { ActionButton } from "../../components";
import { isPlainObject } from "../../lib/plain-object";
import type { ThemeDocument } from "../../lib/theme-document";

export interface ThemeDetailProps {
  document: ThemeDocument;
  // Opening the editor on this theme runs.
  opening: boolean;
  onCreate: () => void;
}

// The inspected theme: its scenes and states, and the editor on a copy of it.
export function ThemeDetail({ document, opening, onCreate }: ThemeDetailProps) {
  const states = Object.entries(document.states);
  return (
    <aside className="theme-detail">
      <div className="section-kicker">主题详情</div>
      <h2>{document.theme.name}</h2>
      <p>
        {Object.keys(document.scenes).length} 组灯光与声音效果 · {states.length} 个状态
      </p>
      <dl>
        {states.map(([state, config]) => {
          const scene = isPlainObject(config) ? config.scene : null;
          return (
            <div key={state}>
              <dt>{state}</dt>
              <dd>{typeof scene === "string" ? scene : ""}</dd>
            </div>
          );
        })}
      </dl>
      <ActionButton busy={opening} onClick={onCreate}>
        <Pencil size={16} aria-hidden="true" />
        以此主题创建
      </ActionButton>
    </aside>
  );
}
