import { ESLint } from "eslint";
import { join } from "node:path";
import { beforeAll, describe, expect, test } from "vitest";
import { uiRoot } from "../support/paths";

// The probes are text, not files: the cycle rule, which reads the files an import reaches,
// cannot follow them (the real tree is linted with it by ui.lint).
const eslint = new ESLint({
  cwd: uiRoot,
  overrideConfig: { files: ["src/**/probe.*"], rules: { "import/no-cycle": "off" } },
});
const lintAt = async (file: string, code: string) => {
  const [result] = await eslint.lintText(code, { filePath: join(uiRoot, file) });
  return result.messages.map((m) => m.ruleId);
};

// The project's own lint configuration must refuse every way of turning outside text into markup.
describe("markup injection is refused by the lint rules", () => {
  const lint = (code: string) => lintAt("src/probe.tsx", code);

  // Loads the configuration and the parser once, outside the cases.
  beforeAll(() => lint("export {};"));

  const restricted = "no-restricted-syntax";
  const refused: Array<[string, string, string]> = [
    [
      "a React prop",
      "export const A = (p: { t: string }) => <div dangerouslySetInnerHTML={{ __html: p.t }} />;",
      restricted,
    ],
    [
      "a prop object",
      "export const props = { dangerouslySetInnerHTML: { __html: '' } };",
      restricted,
    ],
    ["innerHTML", "export function f(e: HTMLElement, t: string) { e.innerHTML = t; }", restricted],
    ["outerHTML", "export function f(e: HTMLElement, t: string) { e.outerHTML = t; }", restricted],
    [
      "insertAdjacentHTML",
      "export function f(e: HTMLElement, t: string) { e.insertAdjacentHTML('beforeend', t); }",
      restricted,
    ],
    ["document.write", "export function f(t: string) { document.write(t); }", restricted],
    ["eval", "export function f(t: string) { return eval(t); }", "no-eval"],
    ["new Function", "export function f(t: string) { return new Function(t); }", "no-new-func"],
  ];
  test.each(refused)("%s", async (_name, code, rule) => {
    expect(await lint(code)).toContain(rule);
  });

  test("text stays allowed", async () => {
    expect(
      await lint("export function f(e: HTMLElement, t: string) { e.textContent = t; }"),
    ).toEqual([]);
  });
});

// Imports run one way: app, then the screens, then the shared components and lib.
describe("the floors of src/ are enforced by the lint rules", () => {
  const floors = "import/no-restricted-paths";
  const use = (path: string, name: string) =>
    `import { ${name} } from "${path}";\nexport const use${name} = ${name};\n`;
  const cases: Array<[string, string, string, string[]]> = [
    [
      "a component importing a screen",
      "src/components/probe.tsx",
      use("../features/dashboard/dashboard-page", "DashboardPage"),
      [floors],
    ],
    [
      "a component importing the app",
      "src/components/probe.tsx",
      use("../app/navigation", "NAV_ITEMS"),
      [floors],
    ],
    [
      "lib importing a component",
      "src/lib/probe.ts",
      use("../components/labels", "stateLabel"),
      [floors],
    ],
    [
      "lib importing a screen",
      "src/lib/probe.ts",
      use("../features/devices/model", "signalText"),
      [floors],
    ],
    [
      "a screen importing the app",
      "src/features/devices/probe.ts",
      use("../../app/navigation", "NAV_ITEMS"),
      [floors],
    ],
    [
      "a screen importing another screen",
      "src/features/devices/probe.ts",
      use("../settings/theme-swatches", "themeSwatches"),
      [floors],
    ],
    [
      "a screen importing its own module",
      "src/features/devices/probe.ts",
      use("./model", "signalText"),
      [],
    ],
    [
      "a screen importing components and lib",
      "src/features/devices/probe.ts",
      use("../../components/labels", "stateLabel") + use("../../lib/keys", "camelKey"),
      [],
    ],
    [
      "the app importing a screen",
      "src/app/probe.ts",
      use("../features/devices/model", "signalText"),
      [],
    ],
    ["a component importing lib", "src/components/probe.ts", use("../lib/keys", "camelKey"), []],
    [
      "a path that does not resolve",
      "src/components/probe.ts",
      use("./no-such-module", "nothing"),
      ["import/no-unresolved"],
    ],
  ];
  test.each(cases)("%s", async (_name, file, code, rules) => {
    expect(await lintAt(file, code)).toEqual(rules);
  });
});
