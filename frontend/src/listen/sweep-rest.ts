// The shimmer of a status label (its "::after" copy, animation "workspace-status-sweep") is unseen
// from 74 % of each 2.4 s cycle to the cycle's end, yet a running CSS animation has the web view
// render a frame 60 times a second all the same; on a machine that paints on the CPU each frame costs
// as much as the visible sweep's. So for that stretch the sweep is paused where it stands (its look
// there is the cycle's end: hidden, the mask at rest) and at the next cycle's start it is put back on
// its own start time, exactly where it would have been without the rest.
export const sweepAnimationName = "workspace-status-sweep";
export const sweepPeriodMs = 2400;
export const sweepHiddenFromMs = 0.74 * sweepPeriodMs;

function sweepOf(label: Element): Animation | undefined {
  if (typeof label.getAnimations !== "function") return undefined;
  const own = label.getAnimations({ subtree: true });
  const all = typeof document.getAnimations === "function" ? document.getAnimations() : [];
  return own
    .concat(all.filter((a) => (a.effect as KeyframeEffect | null)?.target === label))
    .find((a) => (a as CSSAnimation).animationName === sweepAnimationName);
}

// Rests the label's sweep through each unseen stretch until the returned function is called, which
// puts a resting sweep back on its clock. A label without the sweep (an error line, reduced motion)
// is left alone; so is a sweep that something else has paused.
export function restSweepWhileHidden(label: Element): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let resting: { sweep: Animation; start: number } | null = null;

  const wake = () => {
    if (!resting) return;
    const { sweep, start } = resting;
    resting = null;
    sweep.startTime = start;
  };
  const plan = () => {
    timer = undefined;
    const sweep = sweepOf(label);
    if (!sweep || sweep.playState !== "running") return;
    const start = sweep.startTime;
    const at = Number(sweep.currentTime ?? 0) % sweepPeriodMs;
    // Not started yet (no start time), or still shown: look again when the unseen stretch begins.
    if (start === null || at < sweepHiddenFromMs) {
      timer = setTimeout(plan, Math.max(1, sweepHiddenFromMs - at));
      return;
    }
    sweep.pause();
    resting = { sweep, start: Number(start) };
    timer = setTimeout(() => {
      wake();
      plan();
    }, sweepPeriodMs - at);
  };

  plan();
  return () => {
    clearTimeout(timer);
    timer = undefined;
    wake();
  };
}
