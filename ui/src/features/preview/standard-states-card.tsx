import { Card, TrafficBadge } from "../../components";
import { stateLabel } from "../../components/labels";
import { STANDARD_STATES } from "./model";

export interface StandardStatesCardProps {
  currentState: string;
  // While any trigger, replay or reset runs.
  disabled: boolean;
  onTrigger: (state: string) => void;
}

// The five standard states, the current one pressed.
export function StandardStatesCard({ currentState, disabled, onTrigger }: StandardStatesCardProps) {
  return (
    <Card>
      <div className="section-kicker">标准状态</div>
      <div className="state-button-grid">
        {STANDARD_STATES.map((state) => (
          <button
            key={state}
            type="button"
            className="state-button"
            aria-pressed={currentState === state}
            disabled={disabled}
            onClick={() => onTrigger(state)}
          >
            <TrafficBadge state={state} compact />
            <strong>{stateLabel(state).title}</strong>
          </button>
        ))}
      </div>
    </Card>
  );
}
