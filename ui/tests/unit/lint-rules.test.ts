import { ESLint } from "eslint";
import { join } from "node:path";
import { beforeAll, describe, expect, test } from "vitest";
import { uiRoot } from "../support/paths";

// The project's own lint configuration must refuse every way of turning outside text into markup.
describe("markup injection is refused by the lint rules", () => {
  const eslint = new ESLint({ cwd: uiRoot });
  const lint = async (code: string) => {
    const [result] = await eslint.lintText(code, { filePath: join(uiRoot, "src/probe.tsx") });
    return result.messages.map((m) => m.ruleId);
  };

  // Loads the configuration and the parser once, outside the cases.
  beforeAll(() => lint("export {};"));

  const restricted = "no-restricted-syntax";
  const refused: Array<[string, string, string]> = [
    ["a React prop", "export const A = (p: { t: string }) => <div dangerouslySetInnerHTML={{ __html: p.t }} />;", restricted],
    ["a prop object", "export const props = { dangerouslySetInnerHTML: { __html: '' } };", restricted],
    ["innerHTML", "export function f(e: HTMLElement, t: string) { e.innerHTML = t; }", restricted],
    ["outerHTML", "export function f(e: HTMLElement, t: string) { e.outerHTML = t; }", restricted],
    ["insertAdjacentHTML", "export function f(e: HTMLElement, t: string) { e.insertAdjacentHTML('beforeend', t); }", restricted],
    ["document.write", "export function f(t: string) { document.write(t); }", restricted],
    ["eval", "export function f(t: string) { return eval(t); }", "no-eval"],
    ["new Function", "export function f(t: string) { return new Function(t); }", "no-new-func"],
  ];
  test.each(refused)("%s", async (_name, code, rule) => {
    expect(await lint(code)).toContain(rule);
  });

  test("text stays allowed", async () => {
    expect(await lint("export function f(e: HTMLElement, t: string) { e.textContent = t; }")).toEqual([]);
  });
});
