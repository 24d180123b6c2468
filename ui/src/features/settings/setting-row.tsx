import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { mergeClassNames } from "../../components/class-names";

export interface SettingRowProps {
  icon: LucideIcon;
  title: string;
  description?: string;
  // The control under the text at full width.
  stacked?: boolean;
  children: ReactNode;
}

// One row of a settings card: an icon tile, the title and its description, and the control.
export function SettingRow({
  icon: Icon,
  title,
  description,
  stacked = false,
  children,
}: SettingRowProps) {
  const heading = (
    <>
      <div className="setting-row__icon">
        <Icon size={18} aria-hidden="true" />
      </div>
      <div className="setting-row__copy">
        <strong>{title}</strong>
        {description !== undefined && <span>{description}</span>}
      </div>
    </>
  );
  return (
    <div className={mergeClassNames("setting-row", stacked && "setting-row--stacked")}>
      {stacked ? <div className="setting-row__head">{heading}</div> : heading}
      <div className="setting-row__control">{children}</div>
    </div>
  );
}
