import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { FakeCore, defaultSettings, emptySessions } from "./fake-core.mjs";
import { openWindow, startHarness } from "./harness.mjs";

let harness;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
});

const languages = readdirSync(new URL("../src/i18n/locales/", import.meta.url))
  .filter((name) => name.endsWith(".json"))
  .map((name) => name.slice(0, -".json".length))
  .sort();

// The launcher's tiles cut a title that is too wide with an ellipsis and a description after two
// lines: in every language each of them must fit whole, or the user reads half a sentence.
test("every launcher tile shows its title and description whole in every language", async () => {
  const cut = [];
  for (const language of languages) {
    const settings = defaultSettings();
    settings.application.language = language;
    const core = new FakeCore({ settings, sessions: emptySessions() });
    // The window at the size the core gives it first, both sidebars open.
    const main = await openWindow(harness, core, "main", { viewport: { width: 1280, height: 660 } });
    try {
      await main.page.locator(".workspace-launcher-action-copy strong").first().waitFor();
      await main.page.evaluate(() => document.fonts.ready);
      const texts = await main.page.$$eval(".workspace-launcher-action-copy > *", (elements) =>
        elements.map((element) => ({
          text: element.textContent,
          cut: element.scrollWidth > element.clientWidth || element.scrollHeight > element.clientHeight,
        })),
      );
      assert.ok(texts.length >= 6, `${language}: the launcher shows its three tiles`);
      for (const { text, cut: isCut } of texts) if (isCut) cut.push(`${language}: ${text}`);
    } finally {
      await main.context.close();
    }
  }
  assert.deepEqual(cut, []);
});

test("the Listen tile's shortcut and its demo trigger chip stand apart on one line", async () => {
  const core = new FakeCore({ sessions: emptySessions() });
  const main = await openWindow(harness, core, "main", { viewport: { width: 1280, height: 660 } });
  try {
    const trigger = main.page.locator(".workspace-launcher-listen .workspace-listen-demo-trigger");
    await trigger.waitFor();
    const keys = await main.page.locator(".workspace-launcher-listen .workspace-launcher-shortcut").boundingBox();
    const demo = await trigger.boundingBox();
    assert.ok(demo.x - (keys.x + keys.width) >= 8 - 0.5, `the trigger starts ${demo.x - (keys.x + keys.width)} px after the key caps`);
    const middle = (box) => box.y + box.height / 2;
    assert.ok(Math.abs(middle(demo) - middle(keys)) <= 1, `key caps centred at ${middle(keys)}, trigger at ${middle(demo)}`);
    // The trigger is a chip as tall as the key caps beside it, in the Listen colours.
    assert.ok(Math.abs(demo.height - 20) < 0.5, `the trigger is ${demo.height} px tall`);
    const chip = await trigger.evaluate((element) => {
      const style = getComputedStyle(element);
      const tile = getComputedStyle(element.closest(".workspace-launcher-listen").querySelector(".workspace-launcher-action-icon.is-listen"));
      return { background: style.backgroundColor, tile: tile.backgroundColor, radius: style.borderTopLeftRadius };
    });
    assert.deepEqual([chip.background, chip.radius], [chip.tile, "4px"]);
  } finally {
    await main.context.close();
  }
});

test("in Focus Mode the launcher fits its three tiles into the small window as one column of rows", async () => {
  const core = new FakeCore({ sessions: emptySessions() });
  core.focus.active = true;
  const main = await openWindow(harness, core, "main", { viewport: { width: 560, height: 440 } });
  try {
    await main.page.waitForSelector(".prompter-shell.is-focus-mode:not(.is-focus-transitioning) .workspace-launcher-action");
    const layout = await main.page.evaluate(async () => {
      const launcher = document.querySelector(".workspace-launcher");
      // The rows rise into place as they enter: measured once they stand still.
      const entering = launcher.getAnimations({ subtree: true }).filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
      await Promise.all(entering.map((a) => a.finished.catch(() => undefined)));
      const frame = launcher.getBoundingClientRect();
      const shown = (selector) => [...launcher.querySelectorAll(selector)].filter((element) => element.getClientRects().length > 0).length;
      return {
        scrolls: launcher.scrollHeight > launcher.clientHeight,
        tiles: [...launcher.querySelectorAll(".workspace-launcher-action")].map((tile) => {
          const box = tile.getBoundingClientRect();
          return { inside: box.top >= frame.top - 0.5 && box.bottom <= frame.bottom + 0.5, width: box.width, height: box.height, left: box.left };
        }),
        copy: shown(".workspace-launcher-copy"),
        descriptions: shown(".workspace-launcher-action-copy > span"),
        demo: shown(".workspace-listen-demo-trigger"),
      };
    });
    assert.equal(layout.scrolls, false);
    assert.equal(layout.tiles.length, 3);
    // Layout boxes come in fractions of a pixel: half a pixel is kept.
    for (const tile of layout.tiles) {
      assert.ok(tile.inside && tile.width <= 400.5 && tile.height >= 63.5, JSON.stringify(tile));
      assert.ok(Math.abs(tile.left - layout.tiles[0].left) < 0.5, `one column: ${JSON.stringify(layout.tiles)}`);
    }
    assert.deepEqual([layout.copy, layout.descriptions, layout.demo], [0, 0, 0]);
  } finally {
    await main.context.close();
  }
});
