// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { Profiler, StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { SceneLightPreview } from "../../src/components/scene-light-preview/SceneLightPreview";

// A display whose frames arrive only when the test runs them, on a clock the test sets.
let now = 0;
let nextRequest = 1;
let pending = new Map<number, FrameRequestCallback>();

function runFrame(at: number) {
  now = at;
  const callbacks = Array.from(pending.values());
  pending = new Map();
  act(() => callbacks.forEach((callback) => callback(at)));
}

beforeEach(() => {
  now = 0;
  pending = new Map();
  vi.spyOn(performance, "now").mockImplementation(() => now);
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
    const id = nextRequest++;
    pending.set(id, callback);
    return id;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => pending.delete(id));
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// The lights' inline styles; the DOM spells rgb() with spaces, the renderer writes none.
function lights(container: HTMLElement) {
  return Array.from(
    container.querySelectorAll<HTMLElement>(".scene-light-preview__light"),
    (light) => ({
      background: light.style.backgroundColor.replace(/\s/g, ""),
      glow: light.style.boxShadow.replace(/,\s/g, ","),
      opacity: light.style.opacity,
    }),
  );
}

const steady = (high: string, brightness = 100) => ({
  leds: [0, 1, 2].map(() => ({ curve: "CONSTANT", high, brightness })),
});
const sceneA = steady("#FF0000");
const sceneB = {
  leds: [
    { curve: "SAW_UP", high: "#0000FF", brightness: 100, period_ms: 1000 },
    null,
    { curve: "CONSTANT", high: "#00FF00", brightness: 50 },
  ],
};

describe("SceneLightPreview", () => {
  test("markup: an image of three labelled tracks, vertical by default", () => {
    const { container, rerender } = render(<SceneLightPreview scene={null} />);
    const root = container.firstElementChild as HTMLElement;
    expect(root.getAttribute("role")).toBe("img");
    expect(root.getAttribute("aria-label")).toBe("当前主题三灯模拟");
    expect(root.className).toBe("scene-light-preview scene-light-preview--vertical");
    expect(
      Array.from(root.querySelectorAll(".scene-light-preview__track"), (t) => t.textContent),
    ).toEqual(["顶灯", "中灯", "底灯"]);
    rerender(
      <SceneLightPreview
        scene={null}
        orientation="horizontal"
        className="status-hero__light-preview"
      />,
    );
    expect(root.className).toBe(
      "scene-light-preview scene-light-preview--horizontal status-hero__light-preview",
    );
  });

  test("a change from A to B with 500 ms is halfway at 250 ms and B alone from 500 ms", () => {
    now = 1000;
    const { container, rerender } = render(<SceneLightPreview scene={sceneA} transitionMs={500} />);
    runFrame(1016);
    expect(lights(container)[0]).toEqual({
      background: "rgb(255,0,0)",
      glow: "0 0 45px rgb(255,0,0)",
      opacity: "1",
    });

    now = 2000;
    rerender(<SceneLightPreview scene={sceneB} transitionMs={500} />);
    runFrame(2250);
    // B at 250 ms: LED 0 a quarter up its saw, LED 1 off, LED 2 half green.
    expect(lights(container).map((l) => [l.background, l.opacity])).toEqual([
      ["rgb(128,0,32)", "1"],
      ["rgb(128,0,0)", "0.1"],
      ["rgb(128,64,0)", "1"],
    ]);
    runFrame(2500);
    expect(lights(container).map((l) => l.background)).toEqual([
      "rgb(0,0,128)",
      "rgb(0,0,0)",
      "rgb(0,128,0)",
    ]);
    expect(lights(container)[1]).toEqual({
      background: "rgb(0,0,0)",
      glow: "none",
      opacity: "0.1",
    });
  });

  test("no fade for the first scene or for a scene after null; a change to null fades", () => {
    const { container, rerender } = render(<SceneLightPreview scene={sceneA} transitionMs={800} />);
    runFrame(16);
    expect(lights(container)[0].background).toBe("rgb(255,0,0)");

    now = 100;
    rerender(<SceneLightPreview scene={null} transitionMs={800} />);
    runFrame(500);
    expect(lights(container)[0]).toEqual({
      background: "rgb(128,0,0)",
      glow: "none",
      opacity: "0.1",
    });

    now = 600;
    rerender(<SceneLightPreview scene={steady("#00FF00")} transitionMs={800} />);
    runFrame(616);
    expect(lights(container)[0].background).toBe("rgb(0,255,0)");
  });

  test("an equal scene object restarts the curves; a class change does not", () => {
    const saw = () => ({
      leds: [{ curve: "SAW_UP", high: "#FFFFFF", brightness: 100, period_ms: 1000 }, null, null],
    });
    const first = saw();
    const { container, rerender } = render(<SceneLightPreview scene={first} />);
    runFrame(400);
    rerender(<SceneLightPreview scene={first} orientation="horizontal" className="x" />);
    runFrame(600);
    expect(lights(container)[0].background).toBe("rgb(153,153,153)");
    now = 600;
    rerender(<SceneLightPreview scene={saw()} orientation="horizontal" className="x" />);
    runFrame(700);
    expect(lights(container)[0].background).toBe("rgb(26,26,26)");
    now = 700;
    rerender(
      <SceneLightPreview scene={saw()} transitionMs={0} orientation="horizontal" className="x" />,
    );
    runFrame(700);
    expect(lights(container)[0].background).toBe("rgb(0,0,0)");
  });

  test("frames render no React tree; unmounting cancels the pending frame", () => {
    const commits = vi.fn();
    const { container, unmount } = render(
      <StrictMode>
        <Profiler id="preview" onRender={commits}>
          <SceneLightPreview scene={sceneB} transitionMs={300} />
        </Profiler>
      </StrictMode>,
    );
    const afterMount = commits.mock.calls.length;
    runFrame(16.7);
    // The doubled effects of strict mode do not count as a scene change (no fade from black).
    expect(lights(container)[2].background).toBe("rgb(0,128,0)");
    for (let frame = 2; frame <= 120; frame += 1) {
      runFrame(frame * 16.7);
    }
    expect(commits.mock.calls.length).toBe(afterMount);
    expect(pending.size).toBe(1);
    unmount();
    expect(pending.size).toBe(0);
  });

  test("style writes: each light only when it changes, none once the lights stand still", () => {
    // Style attribute changes, taken frame by frame.
    const observer = new MutationObserver(() => {});
    const moving = {
      leds: [
        { curve: "SAW_UP", high: "#FFFFFF", brightness: 100, period_ms: 1000, repeat: 1 },
        null,
        { curve: "CONSTANT", high: "#00FF00", brightness: 50 },
      ],
    };
    const { container, rerender } = render(<SceneLightPreview scene={moving} />);
    observer.observe(container, { attributes: true, attributeFilter: ["style"], subtree: true });
    const framesWriting = (from: number, to: number) => {
      const counts: number[] = [];
      for (let t = from; t <= to; t += 100) {
        runFrame(t);
        counts.push(observer.takeRecords().length);
      }
      return counts;
    };
    runFrame(0);
    observer.takeRecords();
    // The saw moves (one light, its colour and glow); the others stand; after its one cycle the
    // light turns black and nothing changes any more.
    expect(framesWriting(100, 900)).toEqual([2, 2, 2, 2, 2, 2, 2, 2, 2]);
    expect(framesWriting(1000, 2000)).toEqual([2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
    expect(lights(container)[0].background).toBe("rgb(0,0,0)");

    now = 3000;
    rerender(<SceneLightPreview scene={null} />);
    // No scene: the first light loses its glow and dims (two writes), the third turns black
    // too (three), the absent middle one stays as it is.
    expect(framesWriting(3000, 3300)).toEqual([5, 0, 0, 0]);
    expect(lights(container).map((l) => l.opacity)).toEqual(["0.1", "0.1", "0.1"]);
    observer.disconnect();
  });

  test("the lights' transition events stop before the page; others pass", () => {
    const seen = vi.fn();
    const { container } = render(
      <div
        onTransitionRun={(e) => seen(e.type, (e.target as HTMLElement).className)}
        onTransitionEnd={(e) => seen(e.type, (e.target as HTMLElement).className)}
      >
        <SceneLightPreview scene={sceneB} />
      </div>,
    );
    const light = container.querySelector(".scene-light-preview__light") as HTMLElement;
    const track = container.querySelector(".scene-light-preview__track") as HTMLElement;
    for (const type of ["transitionrun", "transitionstart", "transitioncancel", "transitionend"]) {
      light.dispatchEvent(new Event(type, { bubbles: true }));
    }
    expect(seen).not.toHaveBeenCalled();
    track.dispatchEvent(new Event("transitionrun", { bubbles: true }));
    track.dispatchEvent(new Event("transitionend", { bubbles: true }));
    expect(seen.mock.calls).toEqual([
      ["transitionrun", "scene-light-preview__track"],
      ["transitionend", "scene-light-preview__track"],
    ]);
  });

  test("reduced motion: no frames, one still frame at the transition time per scene change", () => {
    vi.stubGlobal("matchMedia", (query: string) => ({
      matches: query === "(prefers-reduced-motion: reduce)",
    }));
    const { container, rerender } = render(<SceneLightPreview scene={sceneB} transitionMs={250} />);
    expect(pending.size).toBe(0);
    expect(lights(container).map((l) => l.background)).toEqual([
      "rgb(0,0,64)",
      "rgb(0,0,0)",
      "rgb(0,128,0)",
    ]);
    now = 5000;
    rerender(<SceneLightPreview scene={sceneA} transitionMs={250} />);
    expect(lights(container).map((l) => l.background)).toEqual([
      "rgb(255,0,0)",
      "rgb(255,0,0)",
      "rgb(255,0,0)",
    ]);
    rerender(<SceneLightPreview scene={null} />);
    expect(lights(container)[0]).toEqual({
      background: "rgb(0,0,0)",
      glow: "none",
      opacity: "0.1",
    });
    expect(pending.size).toBe(0);
  });
});
