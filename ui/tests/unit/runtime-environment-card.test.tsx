// @vitest-environment jsdom
import { cleanup, render } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";
import { RuntimeEnvironmentCard } from "../../src/components/runtime-environment/runtime-environment-card";
import { STATUSES } from "../support/toolchain-fixtures";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

// The three states whose recovery alert holds the setup guide (a disclosure with a list): the
// alert's body must be a block, not a paragraph, or React's development build reports the
// invalid nesting on the console.
test.each(["node_missing", "node_incompatible", "npm_missing"])(
  "%s: the guide sits in the alert without invalid nesting",
  (state) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = render(
      <RuntimeEnvironmentCard
        status={{ ...STATUSES.nodeMissing(), state }}
        checking={false}
        error={null}
        onRefresh={() => {}}
        onReset={() => {}}
        onSelect={() => {}}
      />,
    );
    const guide = container.querySelector(".inline-alert--danger details.toolchain-guide");
    expect(guide?.closest("p")).toBeNull();
    expect(guide?.parentElement?.className).toBe("inline-alert__body");
    expect(errors).not.toHaveBeenCalled();
  },
);
