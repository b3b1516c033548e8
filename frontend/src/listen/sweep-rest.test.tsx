// @vitest-environment happy-dom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ListenStatusLine } from "./ListenStatusLine";
import { restSweepWhileHidden, sweepAnimationName } from "./sweep-rest";

// A running animation on the fake clock, as the Web Animations API has it: the current time follows
// the clock from the start time, a pause holds it, and setting a start time plays it from there.
class ClockAnimation {
  animationName = sweepAnimationName;
  private start: number | null;
  private held: number | null = null;
  pauses = 0;
  constructor(start: number | null) {
    this.start = start;
  }
  get playState() {
    return this.held === null ? "running" : "paused";
  }
  get currentTime() {
    if (this.held !== null) return this.held;
    return this.start === null ? 0 : Date.now() - this.start;
  }
  get startTime() {
    return this.held === null ? this.start : null;
  }
  set startTime(value: number | null) {
    this.start = value;
    this.held = null;
  }
  pause() {
    this.pauses += 1;
    this.held = this.currentTime;
  }
}

function labelWith(...animations: ClockAnimation[]) {
  const label = document.createElement("span");
  label.getAnimations = () => animations as unknown as Animation[];
  return label;
}

beforeEach(() => {
  vi.useFakeTimers({ now: 100_000 });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the status sweep's rest while it is unseen", () => {
  it("pauses from 74 % of each cycle and resumes on its own clock at the next cycle's start", () => {
    const sweep = new ClockAnimation(Date.now());
    const stop = restSweepWhileHidden(labelWith(sweep));
    // Shown until 1776 ms into the cycle.
    vi.advanceTimersByTime(1775);
    expect(sweep.playState).toBe("running");
    vi.advanceTimersByTime(1);
    expect([sweep.playState, sweep.currentTime]).toEqual(["paused", 1776]);
    // Unseen until the cycle ends at 2400 ms, then exactly where it would have been without the rest.
    vi.advanceTimersByTime(623);
    expect(sweep.playState).toBe("paused");
    vi.advanceTimersByTime(1);
    expect([sweep.playState, sweep.currentTime]).toEqual(["running", 2400]);
    // The next cycles rest the same way.
    vi.advanceTimersByTime(2400 * 3);
    expect(sweep.pauses).toBe(4);
    expect(sweep.currentTime).toBe(2400 * 4);
    stop();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("puts a resting sweep back on its clock when it is let go, and plans nothing more", () => {
    const sweep = new ClockAnimation(Date.now() - 2000);
    const stop = restSweepWhileHidden(labelWith(sweep));
    expect(sweep.playState).toBe("paused");
    vi.advanceTimersByTime(100);
    stop();
    expect([sweep.playState, sweep.currentTime]).toEqual(["running", 2100]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ["no sweep on the label", () => labelWith()],
    ["another animation only", () => labelWith(Object.assign(new ClockAnimation(Date.now()), { animationName: "other" }))],
  ])("leaves a label alone with %s", (_, label) => {
    const stop = restSweepWhileHidden(label());
    expect(vi.getTimerCount()).toBe(0);
    stop();
  });

  it("waits for a sweep that has not started and leaves one paused by someone else", () => {
    const pending = new ClockAnimation(null);
    restSweepWhileHidden(labelWith(pending));
    vi.advanceTimersByTime(1776);
    expect([pending.pauses, vi.getTimerCount()]).toEqual([0, 1]);
    pending.startTime = Date.now();
    vi.advanceTimersByTime(1776);
    expect(pending.playState).toBe("paused");

    vi.clearAllTimers();
    const held = new ClockAnimation(Date.now());
    held.pause();
    restSweepWhileHidden(labelWith(held));
    expect([held.pauses, vi.getTimerCount()]).toEqual([1, 0]);
  });

  it("rests the Listen status line's sweep, and none on an error line", () => {
    const sweep = new ClockAnimation(Date.now());
    vi.spyOn(HTMLElement.prototype, "getAnimations").mockImplementation(function (this: HTMLElement) {
      return (this.classList.contains("workspace-analysis-status-label") && !this.parentElement?.classList.contains("is-error")
        ? [sweep]
        : []) as unknown as Animation[];
    });
    const { rerender, unmount } = render(<ListenStatusLine status="listening" />);
    act(() => void vi.advanceTimersByTime(1800));
    expect(sweep.playState).toBe("paused");
    rerender(<ListenStatusLine status="listening" error="LISTEN_ALREADY_ACTIVE" />);
    expect(sweep.playState).toBe("running");
    expect(vi.getTimerCount()).toBe(0);
    unmount();
  });
});
