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

test("the workspace loads under the production policy, presents itself and renders its frame", async () => {
  const core = new FakeCore();
  const main = await openWindow(harness, core, "main");
  await main.page.waitForSelector(".workspace-launcher-action");
  await waitFor(() => core.commands("main").includes("reveal_workspace_window"));
  // The start routine and the view may both run the handshake; each reveal follows its own present.
  const handshake = core.commands("main").filter((c) => c.endsWith("_workspace_window"));
  assert.equal(handshake[0], "present_workspace_window", handshake.join());
  let presents = 0;
  for (const command of handshake) {
    if (command === "present_workspace_window") presents += 1;
    else assert.ok(presents > 0, handshake.join());
  }
  assert.ok(presents <= 2, handshake.join());
  assert.equal(await main.page.textContent(".workspace-toolbar-title"), "Start a new session");
  assert.equal(await main.page.getAttribute(".prompter-stage", "data-platform"), "linux");
  assert.equal(await main.page.getAttribute("html", "lang"), "en");
  assert.equal(await main.page.getAttribute("html", "data-theme"), "light");
  // The nonce placeholder never reaches the browser, and the inline style element was admitted.
  const nonce = await main.page.evaluate(() => document.querySelector("style[nonce]").nonce);
  assert.match(nonce, /^[0-9]+$/);
  await main.page.screenshot({ path: join(resultsDir, "workspace-light.png") });
  assert.deepEqual(await main.violations(), []);
  assert.deepEqual(main.problems, []);
  await main.context.close();
});

for (const label of ["settings", "about"]) {
  test(`the ${label} window loads under the production policy and presents itself as auxiliary`, async () => {
    const core = new FakeCore();
    const win = await openWindow(harness, core, label);
    await win.page.waitForSelector(label === "settings" ? ".settings-row" : ".about-window h1");
    await waitFor(() => core.commands(label).includes("reveal_auxiliary_window"));
    const handshake = core.commands(label).filter((c) => c.endsWith("_window"));
    assert.deepEqual(handshake, ["present_auxiliary_window", "reveal_auxiliary_window"]);
    assert.deepEqual(await win.violations(), []);
    assert.deepEqual(win.problems, []);
    await win.context.close();
  });
}

test("a session-list tooltip appears after hovering its toggle", async () => {
  const core = new FakeCore();
  const main = await openWindow(harness, core, "main");
  await main.page.waitForSelector(".workspace-launcher-action");
  // With the sidebar open and docked, its own toggle stands in for the toolbar's.
  await main.page.hover(".workspace-sidebar-panel-toggle");
  const tooltip = main.page.locator(".app-tooltip-popup");
  await tooltip.waitFor();
  assert.equal(await tooltip.textContent(), "Sessions");
  await main.page.screenshot({ path: join(resultsDir, "workspace-tooltip.png"), clip: { x: 0, y: 0, width: 320, height: 90 } });
  assert.deepEqual(await main.violations(), []);
  assert.deepEqual(main.problems, []);
  await main.context.close();
});

test("Stealth turned on in another window brings up the glow, which settles and leaves again", async () => {
  const core = new FakeCore();
  const main = await openWindow(harness, core, "main");
  await main.page.waitForSelector(".workspace-launcher-action");
  const on = core.stored();
  on.application.stealthMode = true;
  await core.emit("settings", "settings-preview-changed", { settings: on, patch: { application: { stealthMode: true } }, sourceId: "x" });
  await main.page.waitForSelector('.stealth-glow[data-phase="idle"]');
  assert.notEqual(await main.page.getAttribute(".prompter-stage", "data-stealth"), null);
  await main.page.screenshot({ path: join(resultsDir, "workspace-stealth.png") });
  const off = core.stored();
  await core.emit("core", "settings-changed", { ...off, revision: 1 });
  await main.page.waitForSelector(".stealth-glow", { state: "detached" });
  assert.deepEqual(await main.violations(), []);
  assert.deepEqual(main.problems, []);
  await main.context.close();
});

test("a narrow main column stacks the launcher, and the panel toggles close the sidebars and save it", async () => {
  const core = new FakeCore();
  const main = await openWindow(harness, core, "main", { viewport: { width: 1000, height: 660 } });
  await main.page.waitForSelector(".workspace-launcher-action");
  const tracks = () =>
    main.page.evaluate(() => getComputedStyle(document.querySelector(".workspace-launcher-actions")).gridTemplateColumns.split(" ").length);
  assert.equal(await tracks(), 1);
  await main.page.screenshot({ path: join(resultsDir, "workspace-narrow.png") });
  // Docked sidebars carry their own toggles; the toolbar's stand in once they are closed.
  await main.page.click(".workspace-sidebar-panel-toggle");
  await main.page.click(".workspace-context-sidebar-toggle");
  await waitFor(() => core.settings.prompter.workspaceSidebarOpen === false && core.settings.prompter.workspaceContextSidebarOpen === false);
  await waitFor(async () => (await tracks()) === 3);
  await main.page.mouse.move(500, 300);
  await main.page.screenshot({ path: join(resultsDir, "workspace-panels-closed.png") });
  assert.deepEqual(main.problems, []);
  await main.context.close();
});
