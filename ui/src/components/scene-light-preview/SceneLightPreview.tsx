import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { mergeClassNames } from "../class-names";
import { lightStyle, PreviewAnimator, type LightPaint } from "./model";

export interface SceneLightPreviewProps {
  // A scene of a theme document as parsed (snake_case keys), or null for no scene.
  scene: unknown;
  // The cross-fade at a scene change; absent counts as 0.
  transitionMs?: number;
  orientation?: "vertical" | "horizontal";
  className?: string;
}

const TRACK_LABELS = ["顶灯", "中灯", "底灯"] as const;

function prefersReducedMotion(): boolean {
  return (
    typeof window.matchMedia === "function" &&
    window.matchMedia("(prefers-reduced-motion: reduce)").matches
  );
}

type LightElements = Array<HTMLElement | null>;
// What was last written to each light: the paint it came from and the style texts, so that a
// steady light costs neither style texts nor style writes.
interface Written {
  paint: LightPaint | null;
  styles: [string, string, string];
}

const unwritten = (): Written => ({ paint: null, styles: ["", "", ""] });

function samePaint(a: LightPaint, b: LightPaint): boolean {
  return (
    a.glowPx === b.glowPx &&
    a.colour[0] === b.colour[0] &&
    a.colour[1] === b.colour[1] &&
    a.colour[2] === b.colour[2]
  );
}

function paintLights(elements: LightElements, written: Written[], paints: LightPaint[]) {
  for (let i = 0; i < paints.length; i += 1) {
    const element = elements[i];
    const last = written[i];
    const paint = paints[i];
    if (element === null || (last.paint !== null && samePaint(last.paint, paint))) {
      continue;
    }
    last.paint = paint;
    const style = lightStyle(paint.colour, paint.glowPx);
    if (last.styles[0] !== style.backgroundColor) {
      element.style.backgroundColor = style.backgroundColor;
      last.styles[0] = style.backgroundColor;
    }
    if (last.styles[1] !== style.boxShadow) {
      element.style.boxShadow = style.boxShadow;
      last.styles[1] = style.boxShadow;
    }
    if (last.styles[2] !== style.opacity) {
      element.style.opacity = style.opacity;
      last.styles[2] = style.opacity;
    }
  }
}

// The lights' style transitions restart with nearly every frame of a moving curve, and each
// restart fires transition events (run, start, cancel) that React's root listeners would take
// through its whole event dispatch, about eighteen a frame, for no handler: nothing listens to
// the lights' transitions. They are stopped on the window, before they reach the page.
const TRANSITION_EVENTS = ["transitionrun", "transitionstart", "transitioncancel", "transitionend"];

// Three lights showing what the light would show for one scene, animated frame by frame. The
// animation writes the lights' inline styles directly: a frame renders no React tree.
export function SceneLightPreview({
  scene,
  transitionMs,
  orientation = "vertical",
  className,
}: SceneLightPreviewProps) {
  const [animator] = useState(() => new PreviewAnimator());
  const elements = useRef<LightElements>([null, null, null]);
  const written = useRef<Written[]>([unwritten(), unwritten(), unwritten()]);
  // One callback per light for the component's life: a new one each render would detach and
  // attach the element every time.
  const [attach] = useState(() =>
    TRACK_LABELS.map((_label, i) => (element: HTMLElement | null) => {
      if (elements.current[i] !== element) {
        elements.current[i] = element;
        written.current[i] = unwritten();
      }
    }),
  );
  const shown = useRef<{ scene: unknown; transition: number } | null>(null);
  const transition =
    typeof transitionMs === "number" && Number.isFinite(transitionMs) && transitionMs > 0
      ? transitionMs
      : 0;

  // A scene change restarts the curves; a repeated run for the same scene and transition (as in
  // development's double effects) changes nothing.
  useLayoutEffect(() => {
    const last = shown.current;
    if (last !== null && last.scene === scene && last.transition === transition) {
      return;
    }
    shown.current = { scene, transition };
    animator.setScene(scene, transition, performance.now());
    if (prefersReducedMotion()) {
      paintLights(elements.current, written.current, animator.stillFrame(transition));
    }
  }, [animator, scene, transition]);

  useEffect(() => {
    if (prefersReducedMotion()) {
      return;
    }
    let request = 0;
    const step = (time: number) => {
      paintLights(elements.current, written.current, animator.frame(time));
      request = requestAnimationFrame(step);
    };
    request = requestAnimationFrame(step);
    const stopOwnTransitionEvents = (event: Event) => {
      if (elements.current.includes(event.target as HTMLElement)) {
        event.stopPropagation();
      }
    };
    for (const type of TRANSITION_EVENTS) {
      window.addEventListener(type, stopOwnTransitionEvents, true);
    }
    return () => {
      cancelAnimationFrame(request);
      for (const type of TRANSITION_EVENTS) {
        window.removeEventListener(type, stopOwnTransitionEvents, true);
      }
    };
  }, [animator]);

  return (
    <div
      role="img"
      aria-label="当前主题三灯模拟"
      className={mergeClassNames(
        "scene-light-preview",
        `scene-light-preview--${orientation}`,
        className,
      )}
    >
      {TRACK_LABELS.map((label, i) => (
        <div key={label} className="scene-light-preview__track">
          <span>{label}</span>
          <div className="scene-light-preview__light" ref={attach[i]} />
        </div>
      ))}
    </div>
  );
}
