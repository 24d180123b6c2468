import { ChevronDown, Music2, SlidersHorizontal, Volume2, VolumeX } from "lucide-react";
import { useId, type ReactNode } from "react";
import { mergeClassNames } from "../../components/class-names";
import type { JsonObject } from "../../lib/theme-document";
import {
  activeMotion,
  activeOrder,
  activeSound,
  activeSpeed,
  applyMotion,
  applyOrder,
  applySound,
  applySpeed,
  changeBuzzer,
  changeLed,
  colourInputValue,
  CURVE_OPTIONS,
  CURVE_PATHS,
  END_LEVELS,
  hasBuzzer,
  holdEditable,
  leadCurve,
  LIGHT_INDICES,
  LIGHT_NAMES,
  MOTION_PRESETS,
  motionName,
  numberFromInput,
  numberOr,
  ORDERS,
  POSITION_WORDS,
  sceneLights,
  shownSegment,
  SOUNDS,
  SPEEDS,
  toggleLed,
  type BuzzerMember,
  type LedEntry,
  type LightIndex,
  type Scene,
  type StateSetting,
} from "./scene-ops";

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
      {props.advancedOpen && <AdvancedSection {...props} />}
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

function AdvancedSection(props: SceneControlsProps) {
  const { scene, config, state, selectedLed, onEditScene, onSetState } = props;
  const entry = sceneLights(scene)[selectedLed];
  const curve = typeof entry?.curve === "string" ? entry.curve : "CONSTANT";
  const change = (changes: LedEntry) => onEditScene((s) => changeLed(s, selectedLed, changes));
  const setBuzzer = (member: BuzzerMember) => (value: number) =>
    onEditScene((s) => changeBuzzer(s, member, value));
  const segment = shownSegment(scene);
  const buzzer = hasBuzzer(scene) ? (scene.buzzer as JsonObject) : null;
  return (
    <div className="te-advanced">
      <div className="te-seg te-seg--3">
        {LIGHT_INDICES.map((n) => (
          <button
            key={n}
            type="button"
            className="te-seg__item"
            aria-pressed={selectedLed === n}
            onClick={() => props.onSelectLed(n)}
          >
            <strong>{LIGHT_NAMES[n]}</strong>
          </button>
        ))}
      </div>
      <div className="te-grid2">
        <SelectField
          label="为此灯选择运动方式"
          value={curve}
          options={CURVE_OPTIONS}
          onChange={(value) => change({ curve: value })}
        />
        <ColourField
          label="低点颜色"
          value={colourInputValue(entry?.low, "#000000")}
          onChange={(low) => change({ low })}
        />
      </div>
      <RangeField
        label="周期"
        min={100}
        max={5000}
        step={100}
        value={numberOr(entry?.period_ms, 1200)}
        suffix=" ms"
        onChange={(period_ms) => change({ period_ms })}
      />
      <RangeField
        label="出场时间"
        min={0}
        max={360}
        value={numberOr(entry?.phase_deg, 0)}
        suffix="°"
        onChange={(phase_deg) => change({ phase_deg })}
      />
      {curve === "SQUARE" && (
        <RangeField
          label="占空比"
          min={1}
          max={99}
          value={numberOr(entry?.duty_percent, 50)}
          suffix="%"
          onChange={(duty_percent) => change({ duty_percent })}
        />
      )}
      <div className="te-grid2">
        <NumberField
          label="播放次数（0 = 持续）"
          min={0}
          value={numberOr(entry?.repeat, 0)}
          onChange={(repeat) => change({ repeat })}
        />
        {curve !== "CONSTANT" && (
          <SelectField
            label="结束后的灯位"
            value={typeof entry?.end_level === "string" ? entry.end_level : "OFF"}
            options={END_LEVELS}
            onChange={(end_level) => change({ end_level })}
          />
        )}
      </div>

      <h4>状态切换</h4>
      <div className="te-grid2">
        <NumberField
          label="过渡时长"
          min={0}
          max={2500}
          value={numberOr(config.transition_ms, 0)}
          help="切换到这个状态时，灯光柔和过渡的时长。"
          onChange={(value) => onSetState("transition_ms", value)}
        />
        <NumberField
          label="终态驻留"
          min={0}
          value={numberOr(config.hold_ms, 0)}
          disabled={!holdEditable(state)}
          help="亮起后停留多久再回落空闲；0 表示不自动回落。"
          onChange={(value) => onSetState("hold_ms", value)}
        />
      </div>

      <h4>提示音细节</h4>
      {buzzer === null ? (
        <p className="te-hint">当前无声；选择一种声音后可在此微调。</p>
      ) : (
        <fieldset className="te-group te-buzz">
          <NumberField
            label="频率 (Hz)"
            min={0}
            value={numberOr(segment.frequency_hz, 0)}
            onChange={setBuzzer("frequency_hz")}
          />
          <NumberField
            label="时长 (ms)"
            min={1}
            value={numberOr(segment.duration_ms, 0)}
            onChange={setBuzzer("duration_ms")}
          />
          <RangeField
            label="音量"
            min={0}
            max={100}
            value={numberOr(segment.volume, 0)}
            suffix="%"
            onChange={setBuzzer("volume")}
          />
          <NumberField
            label="重复次数"
            min={0}
            value={numberOr(buzzer.repeat, 0)}
            onChange={setBuzzer("repeat")}
          />
        </fieldset>
      )}
      {props.children}
    </div>
  );
}

interface RangeFieldProps {
  label: string;
  min: number;
  max: number;
  step?: number;
  value: number;
  suffix: string;
  onChange: (value: number) => void;
}

function RangeField({ label, min, max, step, value, suffix, onChange }: RangeFieldProps) {
  const id = useId();
  return (
    <div className="te-range">
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(e) => onChange(numberFromInput(e.target.value))}
      />
      <output htmlFor={id}>
        {value}
        {suffix}
      </output>
    </div>
  );
}

interface NumberFieldProps {
  label: string;
  min: number;
  max?: number;
  value: number;
  disabled?: boolean;
  help?: string;
  onChange: (value: number) => void;
}

function NumberField({ label, min, max, value, disabled, help, onChange }: NumberFieldProps) {
  const id = useId();
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        type="number"
        min={min}
        max={max}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(numberFromInput(e.target.value))}
      />
      {help !== undefined && <small>{help}</small>}
    </div>
  );
}

interface SelectFieldProps {
  label: string;
  value: string;
  options: ReadonlyArray<{ value: string; label: string }>;
  onChange: (value: string) => void;
}

function SelectField({ label, value, options, onChange }: SelectFieldProps) {
  const id = useId();
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <select id={id} value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    </div>
  );
}

function ColourField({
  label,
  value,
  onChange,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
}) {
  const id = useId();
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        type="color"
        value={value}
        onChange={(e) => onChange(colourInputValue(e.target.value, "#000000"))}
      />
    </div>
  );
}
