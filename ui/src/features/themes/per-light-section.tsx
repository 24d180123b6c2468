import type { ReactNode } from "react";
import type { JsonObject } from "../../lib/plain-object";
import {
  changeBuzzer,
  changeLed,
  colourInputValue,
  CURVE_OPTIONS,
  END_LEVELS,
  hasBuzzer,
  holdEditable,
  LIGHT_INDICES,
  LIGHT_NAMES,
  numberOr,
  sceneLights,
  shownSegment,
  type BuzzerMember,
  type LedEntry,
  type LightIndex,
  type Scene,
  type StateSetting,
} from "./scene-ops";
import { NumberField, RangeField, SelectField, ColourField } from "./scene-fields";

// "逐灯精确调整": exact values of the selected light, the state's transition and hold times, the
// buzzer's details, and what the editor places at its end.
export interface PerLightSectionProps {
  state: string;
  config: JsonObject;
  scene: Scene;
  selectedLed: LightIndex;
  onSelectLed: (index: LightIndex) => void;
  onEditScene: (change: (scene: Scene) => Scene) => void;
  onSetState: (setting: StateSetting, value: number) => void;
  children?: ReactNode;
}

export function PerLightSection(props: PerLightSectionProps) {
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
