import { stateLabel } from "../../components/labels";

// How the theme library and the theme editor present theme and state names. Names come from
// theme files and the native list, so the tables are read through own properties only: a theme
// or state called "constructor" or "__proto__" shows as itself.

export interface ThemeDisplay {
  name: string;
  description: string;
}

const BUILTIN_DISPLAY: Readonly<Record<string, ThemeDisplay>> = {
  default: { name: "默认", description: "简洁耐看，全场景通用" },
  minimal: { name: "极简", description: "只保留必要信号，不打扰" },
  neon: { name: "霓虹", description: "明亮多彩，充满赛博氛围" },
  nature: { name: "自然", description: "柔和自然，适合长时间工作" },
  aurora: { name: "极光", description: "流动渐变，富有层次" },
  focus: { name: "专注", description: "克制专注，减少视觉干扰" },
};

export const USER_THEME_DESCRIPTION = "用户自定义灯效主题";

export function themeDisplay(name: string): ThemeDisplay {
  return Object.hasOwn(BUILTIN_DISPLAY, name)
    ? BUILTIN_DISPLAY[name]
    : { name, description: USER_THEME_DESCRIPTION };
}

// The five states every theme may map, in the editor's order; they cannot be deleted there and
// are the only ones offered for borrowing.
export const STANDARD_STATES = ["IDLE", "WORKING", "WAITING", "SUCCESS", "ERROR"] as const;

const STATE_ACCENTS: Readonly<Record<string, string>> = {
  IDLE: "#94a3b8",
  WORKING: "#22c55e",
  WAITING: "#f59e0b",
  SUCCESS: "#4ade80",
  ERROR: "#ef4444",
};

export const CUSTOM_STATE_ACCENT = "#a78bfa";

export interface StatePresentation {
  title: string;
  accent: string;
  standard: boolean;
}

export function statePresentation(state: string): StatePresentation {
  const standard = Object.hasOwn(STATE_ACCENTS, state);
  return {
    title: stateLabel(state).title,
    accent: standard ? STATE_ACCENTS[state] : CUSTOM_STATE_ACCENT,
    standard,
  };
}
