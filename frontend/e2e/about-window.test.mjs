import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { FakeCore } from "./fake-core.mjs";
import { openWindow, resultsDir, startHarness, waitFor } from "./harness.mjs";

let harness;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
});

test("the About window shows name, version and web site only, opens the site and closes on Escape", async () => {
  const core = new FakeCore();
  const about = await openWindow(harness, core, "about", { viewport: { width: 320, height: 270 }, colorScheme: "dark" });
  const { page } = about;
  await page.waitForSelector(".about-content");
  await waitFor(async () => (await page.textContent(".about-version")) === "Version 0.3.17");
  assert.equal(await page.textContent(".about-name h1"), "Tolvek");
  assert.equal(await page.textContent(".about-tagline"), "Your AI assistant for the questions on your screen");
  assert.equal(await page.title(), "About Tolvek");
  assert.deepEqual(core.calls.find((c) => c.command === "plugin:window|set_title")?.args, { value: "About Tolvek" });
  assert.deepEqual(await page.locator(".about-footer-links a").allTextContents(), ["tolvek.app"]);
  assert.equal(await page.locator(".app-icon-dark").isVisible(), true);
  assert.equal(await page.locator(".app-icon-light").isVisible(), false);
  await page.screenshot({ path: join(resultsDir, "about-dark.png") });

  const link = page.getByRole("link", { name: "tolvek.app" });
  await link.click();
  await waitFor(() => core.commands().includes("plugin:opener|open_url"));
  assert.deepEqual(core.calls.find((c) => c.command === "plugin:opener|open_url").args, { url: "https://tolvek.app" });
  // The link keeps the focus; Escape still closes the window.
  await link.focus();
  await page.keyboard.press("Escape");
  await waitFor(() => core.commands().includes("plugin:window|close"));
  assert.deepEqual(about.problems, []);
  assert.deepEqual(await about.violations(), []);
  await about.context.close();
});

test("without a version the About window keeps an ellipsis in its place", async () => {
  const core = new FakeCore({
    handlers: {
      "plugin:app|version": () => {
        throw new Error("no version");
      },
    },
  });
  const about = await openWindow(harness, core, "about", { viewport: { width: 320, height: 270 } });
  await about.page.waitForSelector(".about-content");
  await waitFor(() => about.problems.length > 0);
  assert.equal(await about.page.textContent(".about-version"), "Version …");
  assert.deepEqual(about.problems.map((p) => p.split(" no version")[0]), ["console: Could not read the Tolvek version"]);
  await about.context.close();
});
