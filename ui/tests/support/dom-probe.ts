import type { Page } from "playwright-core";

// Builds elements in the page from a plain description (DOM calls only, never markup text), for
// checking what the stylesheet does to a class combination that no screen shows yet.

export interface ProbeNode {
  tag?: string;
  className?: string;
  attributes?: Record<string, string>;
  text?: string;
  children?: ProbeNode[];
}

// Appends the tree to the body (or to the first element matching `parent`) and marks its root
// with data-probe=<id>.
export async function mountProbe(
  page: Page,
  id: string,
  node: ProbeNode,
  parent = "body",
): Promise<void> {
  await page.evaluate(
    ({ id, node, parent }) => {
      const build = (shape: typeof node): HTMLElement => {
        const element = document.createElement(shape.tag ?? "div");
        if (shape.className) element.className = shape.className;
        for (const [name, value] of Object.entries(shape.attributes ?? {})) {
          element.setAttribute(name, value);
        }
        if (shape.text !== undefined) element.textContent = shape.text;
        for (const child of shape.children ?? []) element.append(build(child));
        return element;
      };
      const root = build(node);
      root.dataset.probe = id;
      document.querySelector(parent)!.append(root);
    },
    { id, node, parent },
  );
}

// Computed style properties of the elements matching a selector, in document order.
export function computed(
  page: Page,
  selector: string,
  properties: string[],
): Promise<Array<Record<string, string>>> {
  return page.evaluate(
    ({ selector, properties }) =>
      Array.from(document.querySelectorAll(selector), (element) => {
        const style = getComputedStyle(element);
        return Object.fromEntries(properties.map((p) => [p, style.getPropertyValue(p)]));
      }),
    { selector, properties },
  );
}

// Lower case, with three- and four-digit hex colours spelled out, so that a minifier's
// shortening does not count as a difference.
export function normalizeCssValue(value: string): string {
  return value
    .trim()
    .toLowerCase()
    .replace(
      /#([0-9a-f]{3,4})\b/g,
      (_m, digits: string) => `#${Array.from(digits, (d) => d + d).join("")}`,
    )
    .replace(/\s+/g, " ");
}
