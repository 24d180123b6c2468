import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

// Where the browser suite finds what it tests and where it leaves its screenshots. CTest passes
// the build tree's UI output; run by hand, the suite uses ui/dist from `npm run build`.

export const uiRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const repoRoot = resolve(uiRoot, "..");

export const distDir = process.env.HALVEX_UI_DIST_DIR ?? join(uiRoot, "dist");
export const shimPath = join(repoRoot, "desktop/src/host_window/bridge-shim.js");
export const artifactsDir =
  process.env.HALVEX_UI_ARTIFACTS_DIR ?? join(repoRoot, "build/test-artifacts/ui");
export const chromiumPath = process.env.HALVEX_CHROMIUM ?? "/usr/bin/chromium";

export function requireBuiltUi(): void {
  if (!existsSync(join(distDir, "index.html")) || !existsSync(join(distDir, "csp.txt"))) {
    throw new Error(
      `No built UI in ${distDir}: run \`npm run build\` in ui/ (or build with CMake)`,
    );
  }
}
