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

const focusCalls = (core) => core.calls.filter((call) => call.command === "set_workspace_focus_mode");
const isDark = (page) => page.evaluate(() => document.documentElement.classList.contains("dark"));

test("Focus Mode switches behind a fade, exchanges the two frames and comes back after a reload", async () => {
  const core = new FakeCore();
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  const enter = page.getByRole("button", { name: "Enter Focus Mode" });
  await waitFor(() => enter.isEnabled());
  // The start-up read undoes any fade left over first.
  assert.deepEqual(core.calls.find((call) => call.command === "fade_workspace_window")?.args, { durationMs: 0, visible: true });
  assert.equal(await enter.getAttribute("aria-pressed"), "false");
  assert.equal(await isDark(page), false);

  await enter.click();
  await page.waitForSelector(".prompter-shell.is-focus-mode:not(.is-focus-transitioning)");
  assert.equal(focusCalls(core).length, 1);
  // Entering sends the whole Focus section; its null position stays null.
  assert.deepEqual(focusCalls(core)[0].args, {
    active: true,
    blur: false,
    geometry: { transparency: 30, darkMode: true, blur: false, width: 560, height: 440, positionX: null, positionY: null },
  });
  // The workspace frame the window had is stored for the way back.
  await waitFor(() => core.settings.prompter.workspaceWidth === 1168 && core.settings.prompter.workspacePositionX === 100);
  assert.equal(core.settings.prompter.workspacePositionY, 80);
  // Focus Mode forces the dark theme, hides both sidebars without touching their settings and
  // leaves only the title and its controls in the toolbar.
  assert.equal(await isDark(page), true);
  assert.equal(await page.locator(".workspace-sidebar-toggle").count(), 0);
  assert.equal(await page.locator(".workspace-toolbar-global").count(), 0);
  assert.equal(core.settings.prompter.workspaceSidebarOpen, true);
  assert.equal(await page.evaluate(() => document.querySelector(".prompter-shell").style.opacity), "", "the fade leaves no inline opacity behind");
  await waitFor(() => core.calls.some((call) => call.command === "set_workspace_focus_appearance"));
  const opacity = await page.evaluate(() => getComputedStyle(document.querySelector(".prompter-stage")).getPropertyValue("--focus-background-opacity"));
  assert.equal(opacity.trim(), "0.7");
  await page.screenshot({ path: join(resultsDir, "focus-mode-on.png") });

  // A reload keeps Focus Mode: the core holds it.
  await page.reload();
  await page.waitForSelector(".prompter-shell.is-focus-mode:not(.is-focus-transitioning)");
  assert.equal(await page.getByRole("button", { name: "Exit Focus Mode" }).getAttribute("aria-pressed"), "true");

  // The Focus window was moved meanwhile; leaving sends the stored workspace frame and keeps the
  // frame the Focus window had.
  core.focus.frame = { width: 600, height: 450, positionX: 900, positionY: 20 };
  await page.getByRole("button", { name: "Exit Focus Mode" }).click();
  await page.waitForSelector(".prompter-shell:not(.is-focus-mode):not(.is-focus-transitioning)");
  assert.deepEqual(focusCalls(core).at(-1).args.geometry, { width: 1168, height: 660, positionX: 100, positionY: 80 });
  await waitFor(() => core.settings.focusMode.positionX === 900);
  assert.deepEqual(
    [core.settings.focusMode.width, core.settings.focusMode.height, core.settings.focusMode.positionY],
    [600, 450, 20],
  );
  assert.equal(await isDark(page), false);
  assert.equal(await page.locator(".workspace-sidebar-toggle").count(), 1);
  assert.deepEqual(main.problems, []);
});

test("a switch in full screen fails with its notice and changes nothing; a second press during a switch is dropped", async () => {
  const core = new FakeCore();
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  const enter = page.getByRole("button", { name: "Enter Focus Mode" });
  await waitFor(() => enter.isEnabled());
  core.window.fullscreen = true;
  await enter.click();
  await page.getByText("Exit full screen before changing Focus Mode").waitFor();
  await waitFor(() => enter.isEnabled());
  assert.equal(await page.locator(".prompter-shell.is-focus-mode").count(), 0);
  assert.equal(core.settings.prompter.workspacePositionX, null, "nothing is stored after a failed switch");
  core.window.fullscreen = false;

  // Two quick presses of the Focus shortcut: the second arrives during the fade and does nothing.
  await waitFor(() => core.shortcutChannels.has("Alt+Super+O"));
  const before = focusCalls(core).length;
  await core.pressShortcut("Alt+Super+O");
  await core.pressShortcut("Alt+Super+O");
  await page.waitForSelector(".prompter-shell.is-focus-mode:not(.is-focus-transitioning)");
  assert.equal(focusCalls(core).length, before + 1);
  // The tray's Focus item switches back.
  await core.emit("core", "workspace-focus-toggle", null);
  await page.waitForSelector(".prompter-shell:not(.is-focus-mode):not(.is-focus-transitioning)");
  assert.equal(focusCalls(core).length, before + 2);
  assert.ok(main.problems.every((problem) => problem.includes("Could not change Focus Mode")), main.problems.join("\n"));
});

test("the Focus settings preview the transparency while dragging, store it on release, and reset the appearance and the pin", async () => {
  const core = new FakeCore();
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  const enter = page.getByRole("button", { name: "Enter Focus Mode" });
  await waitFor(() => enter.isEnabled());
  assert.equal(await page.getByRole("button", { name: "Focus Mode settings" }).count(), 0, "the settings exist only in Focus Mode");
  await enter.click();
  await page.waitForSelector(".prompter-shell.is-focus-mode:not(.is-focus-transitioning)");
  await page.getByRole("button", { name: "Focus Mode settings" }).click();
  const popover = page.locator(".focus-popover");
  await popover.waitFor();
  assert.equal(await popover.getByText("Background blur").count(), 0, "no blur row without a system backdrop");
  assert.equal(await popover.locator("output").textContent(), "30%");

  // Drag the thumb past the right end: the surface previews 90 % and nothing is stored yet.
  const thumb = await popover.locator(".settings-slider-thumb").boundingBox();
  const track = await popover.locator(".settings-slider-track").boundingBox();
  await page.mouse.move(thumb.x + thumb.width / 2, thumb.y + thumb.height / 2);
  await page.mouse.down();
  await page.mouse.move(track.x + track.width + 40, thumb.y + thumb.height / 2, { steps: 8 });
  await waitFor(async () => (await popover.locator("output").textContent()) === "90%");
  const preview = () => page.evaluate(() => document.querySelector(".is-focus-mode").style.getPropertyValue("--focus-preview-opacity"));
  assert.equal(await preview(), "0.1");
  assert.equal(core.settings.focusMode.transparency, 30);
  await page.mouse.up();
  await waitFor(() => core.settings.focusMode.transparency === 90);
  assert.equal(await preview(), "");

  // The dark theme row turns the forced dark theme off at once.
  await popover.getByRole("switch", { name: "Dark theme" }).click();
  await waitFor(() => core.settings.focusMode.darkMode === false);
  await waitFor(async () => !(await isDark(page)));
  await waitFor(() => core.focus.dark === false);

  // The pin row pins; the display follows what the core announces.
  await popover.getByRole("switch", { name: "Pin Tolvek" }).click();
  await waitFor(() => core.settings.prompter.workspacePinned === true);
  await page.getByText("Window pinned. Stays on top.").waitFor();
  await waitFor(async () => (await popover.getByRole("switch", { name: "Pin Tolvek" }).getAttribute("aria-checked")) === "true");
  await page.screenshot({ path: join(resultsDir, "focus-mode-popover.png") });

  // Reset: the appearance defaults, size and position kept, and the window unpinned.
  core.settings.focusMode.width = 610;
  await popover.getByRole("button", { name: "Reset settings" }).click();
  await waitFor(() => core.settings.focusMode.transparency === 30 && core.settings.focusMode.darkMode === true);
  await waitFor(() => core.settings.prompter.workspacePinned === false);
  assert.equal(core.settings.focusMode.blur, false);
  assert.equal(core.settings.focusMode.width, 610);
  assert.equal(await popover.locator("output").textContent(), "30%");
  await waitFor(() => isDark(page));
  assert.deepEqual(main.problems, []);
});

test("Stealth turns on at once with a truthful notice and off only after confirmation", async () => {
  const core = new FakeCore();
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.getByRole("button", { name: "Activate Stealth" }).click();
  await waitFor(() => core.settings.application.stealthMode === true);
  // On this desktop other programs still capture Tolvek; the notice says what Stealth does.
  await page.getByText("Stealth on. Tolvek is off the taskbar and the window switcher; screen sharing and captures still show it").waitFor();
  const toggle = page.getByRole("button", { name: "Deactivate Stealth" });
  assert.equal(await toggle.getAttribute("aria-pressed"), "true");
  assert.equal(await page.getAttribute(".prompter-stage", "data-stealth"), "");
  await page.waitForSelector(".stealth-glow[data-phase]");
  // The notice lies over the toolbar and stays while the pointer rests on it.
  await page.mouse.move(10, 600);
  await page.locator(".workspace-mode-toast").waitFor({ state: "detached" });

  await toggle.click();
  const dialog = page.getByRole("alertdialog", { name: "Turn off Stealth?" });
  await dialog.waitFor();
  // Captures show Tolvek with Stealth on as well: the question says what Stealth does, not that
  // turning it off would make Tolvek visible.
  await dialog
    .getByText("On this desktop, screen sharing, recordings and screenshots still show Tolvek.", { exact: false })
    .waitFor();
  assert.equal(await dialog.getByText("will be visible", { exact: false }).count(), 0);
  await dialog.getByRole("button", { name: "Keep Stealth" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.equal(core.settings.application.stealthMode, true);

  await toggle.click();
  await dialog.getByRole("button", { name: "Turn Off" }).click();
  await waitFor(() => core.settings.application.stealthMode === false);
  await page.getByText("Stealth off. Tolvek is visible during screen sharing.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Activate Stealth" }).getAttribute("aria-pressed"), "false");
  assert.equal(await page.getAttribute(".prompter-stage", "data-stealth"), null);
  assert.deepEqual(main.problems, []);
});
