import { bench, describe } from "vitest";
import { lightStyle, PreviewAnimator } from "../../src/components/scene-light-preview/model";
import { fixtureDocument } from "../support/scene-fixture";

// One display frame of the preview's model: the three lights' colours and their style texts, as
// the component computes them on every animation frame.

const scenes = fixtureDocument("default").scenes as Record<string, unknown>;
const states = fixtureDocument("default").states as Record<string, { scene: string }>;
const working = scenes[states.WORKING.scene];
const error = scenes[states.ERROR.scene];

function frameCost(animator: PreviewAnimator, start: number) {
  let now = start;
  return () => {
    now += 16.7;
    for (const paint of animator.frame(now)) {
      lightStyle(paint.colour, paint.glowPx);
    }
  };
}

describe("preview frame", () => {
  const steady = new PreviewAnimator();
  steady.setScene(working, 0, 0);
  bench("three curves", frameCost(steady, 0));

  const fading = new PreviewAnimator();
  fading.setScene(working, 0, 0);
  fading.frame(600);
  // A transition long enough that every measured frame is inside the cross-fade.
  fading.setScene(error, 1e12, 600);
  bench("three curves inside a cross-fade", frameCost(fading, 600));

  const empty = new PreviewAnimator();
  empty.setScene(null, 0, 0);
  bench("no scene", frameCost(empty, 0));
});
