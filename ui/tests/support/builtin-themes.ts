import { readFileSync } from "node:fs";
import { join } from "node:path";
import { repoRoot } from "./paths";

// The built-in theme documents exactly as the host serves them: the files the core embeds.
export function builtinThemeText(name: string): string {
  return readFileSync(join(repoRoot, "core/themes", `${name}.json`), "utf8");
}
