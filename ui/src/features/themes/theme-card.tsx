import { Check, Download, Sparkles, Trash2 } from "lucide-react";
import type { MouseEvent } from "react";
import { ActionButton, Card, StatusTag, TrafficBadge } from "../../components";
import { mergeClassNames } from "../../components/class-names";
import type { ThemeMeta } from "../../lib/types";
import { themeDisplay } from "./labels";

// The state a card's badge demonstrates, by the card's position.
const DEMO_STATES = ["WORKING", "WAITING", "ERROR"] as const;

function demoState(index: number): string {
  return DEMO_STATES[index % 3];
}

function cardVariant(index: number): number {
  return index % 6;
}

interface ThemeCardProps {
  theme: ThemeMeta;
  index: number;
  active: boolean;
  applying: boolean;
  exporting: boolean;
  deleting: boolean;
  onApply: (name: string) => void;
  onExport: (name: string) => void;
  onInspect: (name: string) => void;
  onDelete: (theme: ThemeMeta) => void;
}

// Buttons on a card act for themselves; the click on the rest of the card inspects the theme.
function own(action: () => void) {
  return (event: MouseEvent) => {
    event.stopPropagation();
    action();
  };
}

export function ThemeCard({
  theme,
  index,
  active,
  applying,
  exporting,
  deleting,
  onApply,
  onExport,
  onInspect,
  onDelete,
}: ThemeCardProps) {
  const display = themeDisplay(theme.name);
  return (
    <Card
      className={mergeClassNames(
        "theme-card",
        `theme-card--${cardVariant(index)}`,
        active && "is-active",
      )}
      onClick={() => onInspect(theme.name)}
    >
      <div className="theme-card__preview">
        <TrafficBadge state={demoState(index)} compact />
        <Sparkles aria-hidden="true" />
      </div>
      <div className="theme-card__heading">
        <div>
          <h2>{display.name}</h2>
          <p>{display.description}</p>
        </div>
        {theme.builtin ? <StatusTag>内置</StatusTag> : <StatusTag tone="warning">用户</StatusTag>}
      </div>
      <div className="theme-card__actions">
        <ActionButton
          tone={active ? "primary" : "secondary"}
          disabled={active || deleting || exporting}
          busy={applying}
          onClick={own(() => onApply(theme.name))}
        >
          {active ? (
            <>
              <Check size={16} aria-hidden="true" />
              正在使用
            </>
          ) : (
            "使用此主题"
          )}
        </ActionButton>
        {!theme.builtin && (
          <>
            <ActionButton
              aria-label={`导出主题 ${theme.name}`}
              busy={exporting}
              disabled={applying || deleting}
              onClick={own(() => onExport(theme.name))}
            >
              <Download size={16} aria-hidden="true" />
              导出
            </ActionButton>
            <ActionButton
              tone="danger"
              aria-label={`删除主题 ${theme.name}`}
              busy={deleting}
              disabled={applying || exporting}
              onClick={own(() => onDelete(theme))}
            >
              <Trash2 size={16} aria-hidden="true" />
              删除
            </ActionButton>
          </>
        )}
      </div>
    </Card>
  );
}
