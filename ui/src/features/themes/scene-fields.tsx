import { useId } from "react";
import { colourInputValue, numberFromInput } from "./scene-ops";

// The labelled inputs of the per-light section: a range with its value, a number, a select and
// a colour. Number and range inputs hand over their content as a number.
export interface RangeFieldProps {
  label: string;
  min: number;
  max: number;
  step?: number;
  value: number;
  suffix: string;
  onChange: (value: number) => void;
}

export function RangeField({ label, min, max, step, value, suffix, onChange }: RangeFieldProps) {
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

export interface NumberFieldProps {
  label: string;
  min: number;
  max?: number;
  value: number;
  disabled?: boolean;
  help?: string;
  onChange: (value: number) => void;
}

export function NumberField({
  label,
  min,
  max,
  value,
  disabled,
  help,
  onChange,
}: NumberFieldProps) {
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

export interface SelectFieldProps {
  label: string;
  value: string;
  options: ReadonlyArray<{ value: string; label: string }>;
  onChange: (value: string) => void;
}

export function SelectField({ label, value, options, onChange }: SelectFieldProps) {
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

export function ColourField({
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
