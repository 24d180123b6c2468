import {
  ChevronRight,
  Monitor,
  Moon,
  Palette,
  Sun,
  SunMoon,
  Volume2,
  type LucideIcon,
} from "lucide-react";
import { Link } from "react-router";
import { Card } from "../../components";
import { mergeClassNames } from "../../components/class-names";
import { themeLabel } from "../../components/labels";
import type { AppConfig, BadgeOrientation, ThemeMode } from "../../lib/types";
import { SettingRow } from "./setting-row";
import type { ThemeSummary } from "./theme-swatches";

interface AppearanceOption {
  value: ThemeMode;
  icon: LucideIcon;
  label: string;
  description: string;
}

export const APPEARANCE_OPTIONS: readonly AppearanceOption[] = [
  { value: "light", icon: Sun, label: "亮色", description: "明亮底色，适合白天环境" },
  { value: "dark", icon: Moon, label: "暗色", description: "OLED 深色，弱光下更护眼" },
  { value: "system", icon: SunMoon, label: "跟随系统", description: "自动匹配操作系统外观" },
];

const ORIENTATIONS: ReadonlyArray<{ value: BadgeOrientation; label: string }> = [
  { value: "horizontal", label: "横排" },
  { value: "vertical", label: "纵向" },
];

export type SettingKey = "themeMode" | "orientation" | "autostart";
export type SettingPatch =
  { themeMode: ThemeMode } | { badgeOrientation: BadgeOrientation } | { autostart: boolean };

export interface DisplaySectionProps {
  config: AppConfig;
  // The configuration change in flight, or null.
  busyKey: string | null;
  onSave: (key: SettingKey, patch: SettingPatch) => void;
  activeTheme: string;
  themeSummary: ThemeSummary | null;
}

// "显示": the appearance mode, the lamps' orientation on the overview and the active theme.
export function DisplaySection({
  config,
  busyKey,
  onSave,
  activeTheme,
  themeSummary,
}: DisplaySectionProps) {
  return (
    <section aria-labelledby="appearance-settings">
      <h2 className="section-title" id="appearance-settings">
        显示
      </h2>
      <Card className="settings-card">
        <SettingRow
          icon={SunMoon}
          title="外观模式"
          description="界面亮暗主题：亮色 / 暗色 / 跟随系统"
          stacked
        >
          <fieldset className="mode-options mode-options--tri" aria-label="外观模式">
            {APPEARANCE_OPTIONS.map(({ value, icon: Icon, label, description }) => {
              const active = config.themeMode === value;
              return (
                <button
                  key={value}
                  type="button"
                  className={mergeClassNames(
                    "mode-option mode-option--appearance",
                    active && "mode-option--active",
                  )}
                  aria-pressed={active}
                  disabled={busyKey === "themeMode"}
                  onClick={() => onSave("themeMode", { themeMode: value })}
                >
                  <Icon size={17} className="mode-option__icon" aria-hidden="true" />
                  <span className="mode-option__indicator" aria-hidden="true" />
                  <span className="mode-option__body">
                    <span className="mode-option__name">{label}</span>
                    <span className="mode-option__desc">{description}</span>
                  </span>
                </button>
              );
            })}
          </fieldset>
        </SettingRow>
        <SettingRow icon={Monitor} title="灯组朝向" description="状态总览中红绿灯的排列方向">
          <fieldset className="segmented-control" aria-label="灯组朝向">
            {ORIENTATIONS.map(({ value, label }) => (
              <button
                key={value}
                type="button"
                aria-pressed={config.badgeOrientation === value}
                onClick={() => onSave("orientation", { badgeOrientation: value })}
              >
                {label}
              </button>
            ))}
          </fieldset>
        </SettingRow>
        <SettingRow icon={Palette} title="当前主题" description="当前灯效与提示音方案，点击更换">
          <Link to="/themes" className="setting-link setting-theme">
            {themeSummary !== null && (
              <span className="setting-theme__dots" aria-hidden="true">
                {themeSummary.swatches.map((swatch) => (
                  <span key={swatch.key} style={{ backgroundColor: swatch.colour }} />
                ))}
              </span>
            )}
            <span className="setting-theme__name">{themeLabel(activeTheme)}</span>
            {themeSummary?.hasSound === true && (
              <span className="setting-theme__sound">
                <Volume2 size={12} aria-hidden="true" />
                提示音
              </span>
            )}
            <ChevronRight size={14} aria-hidden="true" />
          </Link>
        </SettingRow>
      </Card>
    </section>
  );
}
