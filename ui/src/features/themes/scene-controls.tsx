import { ChevronDown, Music2, SlidersHorizontal, Volume2, VolumeX } from "lucide-react";
import type { ReactNode } from "react";
import { mergeClassNames } from "../../components/class-names";
import type { JsonObject } from "../../lib/plain-object";
import {
  activeMotion,
  activeOrder,
  activeSound,
  activeSpeed,
  applyMotion,
  applyOrder,
  applySound,
  applySpeed,
  changeLed,
  colourInputValue,
  CURVE_PATHS,
  leadCurve,
  LIGHT_INDICES,
  LIGHT_NAMES,
  MOTION_PRESETS,
  motionName,
  numberOr,
  ORDERS,
  POSITION_WORDS,
  sceneLights,
  SOUNDS,
  SPEEDS,
  toggleLed,
  type LedEntry,
  type LightIndex,
  type Scene,
  type StateSetting,
} from "./scene-ops";
import { PerLightSection } from "./per-light-section";
import { RangeField } from "./scene-fields";

export interface SceneControlsProps {
  // The selected state, its configuration and the scene it plays.
  state: string;
  config: JsonObject;
  scene: Scene;
  selectedLed: LightIndex;
  advancedOpen: boolean;
  onSelectLed: (index: LightIndex) => void;
  onToggleAdvanced: () => void;
  // Each control hands over how the scene changes; the editor applies it to a copy of the draft.
  onEditScene: (change: (scene: Scene) => Scene) => void;
  onSetState: (setting: StateSetting, value: number) => void;
  // Placed at the end of the per-light section.
  children?: ReactNode;
}

// The controls that shape the selected state's scene: presets for all three lights, a colour and
// brightness row per light, and the per-light section with exact values, the state's times and
// the buzzer's details.
export function SceneControls(props: SceneControlsProps) {
  const { scene, onEditScene } = props;
  const moving = leadCurve(scene) !== "CONSTANT";
  return (
    <>
      <MotionGroup scene={scene} onEditScene={onEditScene} />
      {moving && (
        <ControlGroup legend="变化速度">
          <div className="te-seg te-seg--3">
            {SPEEDS.map((speed) => (
              <button
                key={speed.value}
                type="button"
                className="te-seg__item"
                aria-pressed={activeSpeed(scene, props.selectedLed) === speed.value}
                onClick={() => onEditScene((s) => applySpeed(s, speed.value))}
              >
                <strong>{speed.label}</strong>
                <span>{speed.hint}</span>
              </button>
            ))}
          </div>
        </ControlGroup>
      )}
      <LightRows scene={scene} onEditScene={onEditScene} />
      {moving && (
        <ControlGroup legend="三灯怎么依次出现？">
          <div className="te-seg te-seg--4">
            {ORDERS.map((order) => (
              <button
                key={order.value}
                type="button"
                className="te-seg__item"
                aria-pressed={activeOrder(scene) === order.value}
                onClick={() => onEditScene((s) => applyOrder(s, order.value))}
              >
                <strong>{order.label}</strong>
              </button>
            ))}
          </div>
        </ControlGroup>
      )}
      <SoundGroup scene={scene} onEditScene={onEditScene} />
      <button
        type="button"
        className="te-advanced-toggle"
        aria-expanded={props.advancedOpen}
        onClick={props.onToggleAdvanced}
      >
        <SlidersHorizontal size={16} aria-hidden="true" />
        <span>
          <strong>逐灯精确调整</strong>
          <small>单独调整每颗灯的运动、周期和切换参数</small>
        </span>
        <ChevronDown
          size={16}
          aria-hidden="true"
          className={mergeClassNames("te-chevron", props.advancedOpen && "is-open")}
        />
      </button>
      {props.advancedOpen && <PerLightSection {...props} />}
    </>
  );
}

function ControlGroup({ legend, children }: { legend: ReactNode; children: ReactNode }) {
  return (
    <fieldset className="te-group">
      <legend>{legend}</legend>
      {children}
    </fieldset>
  );
}

interface SceneProps {
  scene: Scene;
  onEditScene: SceneControlsProps["onEditScene"];
}

function MotionGroup({ scene, onEditScene }: SceneProps) {
  const active = activeMotion(scene);
  return (
    <ControlGroup legend="灯光怎么动？">
      <div className="te-motion-grid">
        {MOTION_PRESETS.map((preset) => {
          const pressed = active === preset.value;
          return (
            <button
              key={preset.value}
              type="button"
              className={mergeClassNames("te-motion-card", pressed && "is-active")}
              aria-pressed={pressed}
              onClick={() => onEditScene((s) => applyMotion(s, preset.value))}
            >
              <svg className="te-motion-card__glyph" viewBox="0 0 48 16" aria-hidden="true">
                <path
                  d={CURVE_PATHS[preset.curve]}
                  fill="none"
                  stroke={pressed ? "var(--accent)" : "var(--text-tertiary)"}
                  strokeWidth={2}
                  strokeLinecap="round"
                  strokeLinejoin="round"
                />
              </svg>
              <strong>{preset.label}</strong>
              <span>{preset.hint}</span>
            </button>
          );
        })}
      </div>
    </ControlGroup>
  );
}

function LightRows({ scene, onEditScene }: SceneProps) {
  const lights = sceneLights(scene);
  return (
    <ControlGroup legend="三颗灯的颜色与亮度">
      <div className="te-led-rows">
        {LIGHT_INDICES.map((n) => (
          <LightRow
            key={n}
            index={n}
            entry={lights[n]}
            onChange={(changes) => onEditScene((s) => changeLed(s, n, changes))}
            onToggle={() => onEditScene((s) => toggleLed(s, n))}
          />
        ))}
      </div>
    </ControlGroup>
  );
}

interface LightRowProps {
  index: LightIndex;
  entry: LedEntry | null;
  onChange: (changes: LedEntry) => void;
  onToggle: () => void;
}

function LightRow({ index, entry, onChange, onToggle }: LightRowProps) {
  const colour = entry === null ? null : colourInputValue(entry.high, "#000000");
  return (
    <div className="te-led-row">
      <div className="te-led-row__head">
        <span className="te-led-row__name">{LIGHT_NAMES[index]}</span>
        <div className="te-led-row__meta">
          <span
            className={mergeClassNames(
              "te-led-row__motion",
              entry === null && "te-led-row__motion--off",
            )}
          >
            {entry === null ? "熄灭" : motionName(entry.curve)}
          </span>
          <button type="button" className="te-led-row__toggle" onClick={onToggle}>
            {entry === null ? "点亮此灯" : "熄灭此灯"}
          </button>
        </div>
      </div>
      <div className="te-led-row__body">
        {entry === null || colour === null ? (
          <p className="te-led-row__off-hint">点亮此灯后可设置颜色和亮度。</p>
        ) : (
          <>
            <label className="te-swatch" style={{ background: colour }}>
              <input
                type="color"
                aria-label={`${POSITION_WORDS[index]}灯颜色`}
                value={colour}
                onChange={(e) => onChange({ high: colourInputValue(e.target.value, "#000000") })}
              />
            </label>
            <RangeField
              label="亮度"
              min={0}
              max={100}
              value={numberOr(entry.brightness, 0)}
              suffix="%"
              onChange={(brightness) => onChange({ brightness })}
            />
          </>
        )}
      </div>
    </div>
  );
}

function SoundGroup({ scene, onEditScene }: SceneProps) {
  const active = activeSound(scene);
  return (
    <ControlGroup
      legend={
        <>
          <Music2 size={14} aria-hidden="true" />
          提示声音
        </>
      }
    >
      <div className="te-sound-grid">
        {SOUNDS.map((sound) => {
          const Icon = sound.value === "silent" ? VolumeX : Volume2;
          return (
            <button
              key={sound.value}
              type="button"
              className="te-sound-card"
              aria-pressed={active === sound.value}
              onClick={() => onEditScene((s) => applySound(s, sound.value))}
            >
              <Icon size={18} aria-hidden="true" />
              <strong>{sound.label}</strong>
              <span>{sound.hint}</span>
            </button>
          );
        })}
      </div>
    </ControlGroup>
  );
}
