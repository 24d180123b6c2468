// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { ThemeProvider } from "../../src/app/theme-provider";
import { AppStateProvider } from "../../src/lib/store";
import { AppProviders } from "../../src/app/providers";
import { configFixture, snapshotFixture } from "../support/fixtures";
import { installJsdomBridge } from "../support/jsdom-bridge";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__HALVEX__;
  document.documentElement.removeAttribute("data-theme");
  window.localStorage.clear();
});

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) {
      await Promise.resolve();
    }
  });
}

function Thrower(): never {
  throw new Error("render failed");
}

describe("top-level error page", () => {
  test("an error while rendering the providers shows the page, and its button relaunches", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const fake = installJsdomBridge({
      get_app_state: () => Promise.resolve(snapshotFixture()),
      get_config: () => Promise.resolve(configFixture()),
    });
    render(
      <AppProviders>
        <Thrower />
      </AppProviders>,
    );
    expect(screen.getByRole("heading", { name: "We're fixing it" })).toBeTruthy();
    expect(
      screen.getByText(/The app encountered an error and needs to be restarted\./).textContent,
    ).toBe(
      "The app encountered an error and needs to be restarted.We know about it and we're working to fix it.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Relaunch app" }));
    await settle();
    expect(fake.bridge.relaunch).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button", { name: "Relaunch app" }).getAttribute("data-slot")).toBe(
      "button",
    );
  });
});

describe("appearance", () => {
  function mockDarkDesktop(dark: boolean) {
    const listeners = new Set<() => void>();
    const query = {
      get matches() {
        return dark;
      },
      addEventListener: (_: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
    };
    window.matchMedia = vi.fn(() => query) as unknown as typeof window.matchMedia;
    return {
      set(value: boolean) {
        dark = value;
        listeners.forEach((listener) => listener());
      },
      listeners,
    };
  }

  test("storage that throws gives dark and is not fatal", async () => {
    mockDarkDesktop(false);
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("disabled");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("disabled");
    });
    render(
      <AppStateProvider>
        <ThemeProvider>
          <p>内容</p>
        </ThemeProvider>
      </AppStateProvider>,
    );
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(screen.getByText("内容")).toBeTruthy();
  });

  test("the configuration's mode wins over the cache, and system follows the desktop", async () => {
    const desktop = mockDarkDesktop(true);
    window.localStorage.setItem("halvex.themeMode", "light");
    let config = configFixture({ themeMode: "system" });
    const fake = installJsdomBridge({
      get_app_state: () => Promise.resolve(snapshotFixture()),
      get_config: () => Promise.resolve(config),
    });
    render(
      <AppStateProvider>
        <ThemeProvider>
          <p />
        </ThemeProvider>
      </AppStateProvider>,
    );
    // Before the configuration arrives the cached mode applies.
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    await settle();
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(window.localStorage.getItem("halvex.themeMode")).toBe("system");
    act(() => desktop.set(false));
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");

    // A configuration with an unknown mode is ignored; a valid one is followed.
    act(() => fake.emit("config-changed", { ...config, themeMode: "sepia" }));
    expect(window.localStorage.getItem("halvex.themeMode")).toBe("system");
    config = configFixture({ themeMode: "dark" });
    act(() => fake.emit("config-changed", config));
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(window.localStorage.getItem("halvex.themeMode")).toBe("dark");
    // Leaving system mode drops the desktop listener.
    expect(desktop.listeners.size).toBe(0);
    act(() => desktop.set(false));
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });
});
