// The shimmer of the Listen status line, read from the running page: the sweep's animation (its
// period, easing and keyframes), what it shows at points of its cycle, its colour, and that an
// error line holds still.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { emptySessions, FakeCore, listenAcceptedSettings } from "./fake-core.mjs";
import { withListen } from "./fake-listen.mjs";
import { openWindow, startHarness } from "./harness.mjs";

let harness;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
});

async function listening() {
  const core = new FakeCore({ sessions: emptySessions(), settings: listenAcceptedSettings() });
  const listen = withListen(core);
  const main = await openWindow(harness, core, "main");
  await main.page.locator(".workspace-launcher-listen-main").click();
  await main.page.getByRole("timer").waitFor();
  return { ...main, listen };
}

// The label's sweep as the page runs it; with `at` (a fraction of the cycle) the animation is held
// there and the highlighted copy's computed style is read.
function readSweep(page, at = null) {
  return page.evaluate((at) => {
    const label = document.querySelector(".workspace-note-listening-status .workspace-analysis-status-label");
    const animations = label.getAnimations().concat(document.getAnimations().filter((a) => a.effect?.target === label));
    const sweep = [...new Set(animations)].find((a) => a.effect?.pseudoElement === "::after");
    if (!sweep) return { label: label.getAttribute("data-label"), sweep: null };
    const timing = sweep.effect.getComputedTiming();
    const keyframes = sweep.effect.getKeyframes().map((k) => ({
      offset: k.offset,
      easing: k.easing,
      opacity: k.opacity,
      visibility: k.visibility,
      mask: k.maskPosition ?? k.webkitMaskPosition,
    }));
    let held = null;
    if (at !== null) {
      sweep.pause();
      sweep.currentTime = at * timing.duration;
      const style = getComputedStyle(label, "::after");
      held = { opacity: Number(style.opacity), visibility: style.visibility, mask: style.maskPosition || style.webkitMaskPosition };
    }
    const after = getComputedStyle(label, "::after");
    return {
      name: sweep.animationName,
      duration: timing.duration,
      iterations: timing.iterations,
      keyframes,
      held,
      content: after.content,
      colour: after.color,
      statusColour: getComputedStyle(label).color,
      maskImage: after.maskImage || after.webkitMaskImage,
    };
  }, at);
}

// The red, green and blue of a computed colour, 0 to 255 ("rgb(…)" or "color(srgb …)").
function channels(colour) {
  const srgb = /^color\(srgb ([\d.]+) ([\d.]+) ([\d.]+)/.exec(colour);
  if (srgb) return srgb.slice(1, 4).map((v) => Number(v) * 255);
  const rgb = /^rgba?\(([\d.]+),? ([\d.]+),? ([\d.]+)/.exec(colour);
  assert.ok(rgb, `a colour the test reads: ${colour}`);
  return rgb.slice(1, 4).map(Number);
}

test("the Listen status label sweeps a diagonal highlight every 2.4 s, seen from 10 % to 62 % of the cycle and gone from 74 %", async () => {
  const { page, problems } = await listening();
  await page.locator(".workspace-note-listening-status", { hasText: "Waiting for a question…" }).waitFor();
  const sweep = await readSweep(page);
  assert.equal(sweep.name, "workspace-status-sweep");
  assert.equal(sweep.duration, 2400);
  assert.equal(sweep.iterations, Infinity);
  assert.equal(sweep.content, '"Waiting for a question…"');
  assert.match(sweep.maskImage, /^linear-gradient\(110deg,/);

  const at = (offset) => sweep.keyframes.filter((k) => Math.abs(k.offset - offset) < 1e-6);
  const value = (offset, key) => at(offset).map((k) => k[key]).find((v) => v !== undefined);
  assert.deepEqual([0, 0.1, 0.62, 0.74, 1].map((o) => Number(value(o, "opacity"))), [0, 1, 1, 0, 0]);
  assert.deepEqual([0, 0.74, 1].map((o) => value(o, "visibility")), ["hidden", "hidden", "hidden"]);
  assert.ok(sweep.keyframes.every((k) => k.easing === "cubic-bezier(0.4, 0, 0.2, 1)"), JSON.stringify(sweep.keyframes));
  assert.equal(value(0.74, "mask"), value(1, "mask"), "the mask holds still once the highlight has gone");

  // 48 % of the status colour mixed with white.
  const status = channels(sweep.statusColour);
  channels(sweep.colour).forEach((c, i) => assert.ok(Math.abs(c - (0.48 * status[i] + 0.52 * 255)) < 1.5, `${sweep.colour} from ${sweep.statusColour}`));

  // Held at points of the cycle: shown in the middle, moving across, hidden after 74 %.
  const middle = await readSweep(page, 0.3);
  assert.equal(middle.held.opacity, 1);
  assert.equal(middle.held.visibility, "visible");
  const later = await readSweep(page, 0.5);
  assert.notEqual(later.held.mask, middle.held.mask, "the highlight moves across the label");
  for (const gone of [0.74, 0.8, 0.99]) {
    const held = (await readSweep(page, gone)).held;
    assert.deepEqual([held.opacity, held.visibility], [0, "hidden"], `at ${gone} of the cycle`);
  }
  assert.deepEqual(problems, []);
});

test("an error on the Listen status line stops the shimmer", async () => {
  const { page, listen, problems } = await listening();
  await listen.status({ phase: "listening", error: "LISTEN_ALREADY_ACTIVE" });
  await page.locator(".workspace-note-listening-status.is-error").waitFor();
  const sweep = await readSweep(page);
  assert.equal(sweep.sweep, null, "no animation on an error line");
  assert.deepEqual(problems, []);
});
