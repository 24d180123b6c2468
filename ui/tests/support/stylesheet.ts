import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { uiRoot } from "./paths";

// The own stylesheet's source: the entry with the files it imports laid in where they stand
// (Tailwind's own import is left out).
export function stylesheetSource(file = join(uiRoot, "src/styles/app.css")): string {
  const text = readFileSync(file, "utf8");
  return text.replace(/@import "(\.{1,2}\/[^"]+)";/g, (_line, path: string) =>
    stylesheetSource(resolve(dirname(file), path)),
  );
}

// The class names the own stylesheet has a selector for, read from its source.
export function styledClassNames(): Set<string> {
  const css = stylesheetSource().replace(/\/\*[\s\S]*?\*\//g, "");
  const names = new Set<string>();
  for (const [, selectorList] of css.matchAll(/([^{}]+)\{/g)) {
    for (const [, name] of selectorList.matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)) {
      names.add(name);
    }
  }
  return names;
}

// Classes the markup carries on purpose without a rule of their own: tones and sizes whose look
// is the base look, and the loading placeholder's blocks.
export const UNSTYLED_CLASSES = new Set([
  "action-button--secondary",
  "status-tag--neutral",
  "dialog--medium",
  "traffic-badge--horizontal",
  "page-shell",
  "skeleton-title",
  "skeleton-card",
  // The first theme card variant shows the base preview gradient; segment counts size nothing.
  "theme-card--0",
  "te-seg--3",
  "te-seg--4",
]);

// The icon library's own classes on its SVGs.
export const isIconLibraryClass = (name: string) => name === "lucide" || name.startsWith("lucide-");
