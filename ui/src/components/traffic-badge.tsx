import { mergeClassNames } from "./class-names";
import { STATE_LABELS, stateLabel } from "./labels";
import type { BadgeOrientation } from "../lib/types";

type LampColour = "red" | "yellow" | "green";

// Which lamp a state lights, and how.
const LIT_LAMPS: Readonly<Record<string, { colour: LampColour; classes: string }>> = {
  ERROR: { colour: "red", classes: "is-on is-blink" },
  WAITING: { colour: "yellow", classes: "is-on" },
  WORKING: { colour: "green", classes: "is-on is-breathing" },
  SUCCESS: { colour: "green", classes: "is-on" },
};

const LAMPS: readonly LampColour[] = ["red", "yellow", "green"];

export interface TrafficBadgeProps {
  state: string;
  orientation?: BadgeOrientation;
  compact?: boolean;
}

export function TrafficBadge({
  state,
  orientation = "horizontal",
  compact = false,
}: TrafficBadgeProps) {
  // A state outside the table is drawn as IDLE (nothing lit) but keeps its own name in the label.
  const drawn = Object.hasOwn(STATE_LABELS, state) ? state : "IDLE";
  const lit = Object.hasOwn(LIT_LAMPS, drawn) ? LIT_LAMPS[drawn] : null;
  return (
    <div
      role="img"
      aria-label={`当前灯组状态：${stateLabel(state).title}`}
      className={mergeClassNames(
        "traffic-badge",
        `traffic-badge--${orientation}`,
        compact && "is-compact",
      )}
    >
      {LAMPS.map((colour) => (
        <span
          key={colour}
          className={mergeClassNames(
            "light-dot",
            `light-dot--${colour}`,
            lit !== null && lit.colour === colour && lit.classes,
          )}
        />
      ))}
    </div>
  );
}
