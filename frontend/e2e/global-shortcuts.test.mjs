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

// A change of the shortcuts as another window stores it: the core announces the new record.
async function storeShortcuts(core, shortcuts) {
  Object.assign(core.settings.shortcuts, shortcuts);
  core.revision += 1;
  await core.emit("core", "settings-changed", core.stored());
}

const statusEvents = (core) => {
  const seen = [];
  core.eventObservers.push((source, event, payload) => {
    if (event === "shortcut-registration-status") seen.push({ source, payload });
  });
  return seen;
};

test("a default taken at start-up moves to a spare silently; a taken combination chosen later is reported once", async () => {
  const core = new FakeCore();
  core.heldElsewhere = ["Alt+Super+S", "super+alt+e"];
  const published = statusEvents(core);
  const main = await openWindow(harness, core, "main");
  const { page } = main;

  // The capture default is held by another program: it moves to the first free spare and the
  // settings keep it; nothing is reported.
  await waitFor(() => core.settings.shortcuts.autopilotCapture === "Alt+Super+I");
  // The stored spare changes the section, so a second run follows; it uses no spares.
  await waitFor(() => published.length >= 2);
  assert.deepEqual(published, [
    { source: "main", payload: [] },
    { source: "main", payload: [] },
  ]);
  assert.ok(core.shortcutChannels.has("Alt+Super+I"));
  assert.equal(await page.locator('[data-notice-kind="shortcuts"]').count(), 0);

  // Every action works from its shortcut; releases do nothing.
  await core.pressShortcut("Alt+Super+A");
  await waitFor(() => core.windowToggles === 1);
  await core.pressShortcut("Alt+Super+P");
  await waitFor(() => core.settings.prompter.workspacePinned === true);
  await page.getByText("Window pinned. Stays on top.").waitFor();

  // Pin is moved onto the taken combination: reported now, and never moved to a spare.
  await storeShortcuts(core, { pinTolvek: "Alt+Super+S" });
  const notice = page.locator('[data-notice-kind="shortcuts"]');
  await notice.getByText("Shortcuts unavailable: Alt+Super+S. Choose other combinations in Settings.").waitFor();
  // The pointer rests on the notice, as a reader's would, which holds it up while Settings opens
  // below (on a loaded machine that can take longer than the notice's ten seconds).
  await notice.hover();
  assert.equal(core.settings.shortcuts.pinTolvek, "Alt+Super+S");
  await waitFor(() => published.at(-1)?.payload.length === 1);
  assert.deepEqual(published.at(-1).payload, [{ action: "pinTolvek", shortcut: "Alt+Super+S", reason: "conflict" }]);
  assert.equal(core.shortcutChannels.has("Alt+Super+P"), false, "the old combination is no longer held");
  await page.screenshot({ path: join(resultsDir, "shortcuts-unavailable.png") });

  // The Settings window opened later asks for the status and shows it beside the action.
  const settings = await openWindow(harness, core, "settings");
  await settings.page.getByRole("tab", { name: "Shortcuts" }).click();
  const row = settings.page.locator('.shortcut-row[data-action="pinTolvek"]');
  await row.getByText("Already in use. Choose another shortcut.").waitFor();
  assert.equal(await settings.page.locator('.shortcut-row[data-action="voiceAssistant"] [role="alert"]').count(), 0);

  // The notice's action opens Settings and hides the notice.
  await notice.getByRole("button", { name: "Tolvek Settings" }).click();
  await waitFor(() => core.calls.some((call) => call.command === "open_settings_window"));
  await notice.waitFor({ state: "detached" });

  // The same failures after another change are not shown again; clearing them ends the report.
  const before = published.length;
  await storeShortcuts(core, { voiceAssistant: "Alt+Super+L" });
  await waitFor(() => published.length > before);
  assert.equal(await notice.count(), 0);
  await storeShortcuts(core, { pinTolvek: null });
  await waitFor(() => published.at(-1)?.payload.length === 0);
  await row.locator('[role="alert"]').waitFor({ state: "detached" });
  assert.equal(core.shortcutChannels.has("Alt+Super+S"), false);
  assert.deepEqual(main.problems, []);
});

test("two actions on one combination: the later one in key order is reported, the other works", async () => {
  const core = new FakeCore();
  core.settings.shortcuts.toggleWindow = "super+alt+O";
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.locator('[data-notice-kind="shortcuts"]').getByText("Shortcuts unavailable: super+alt+O. Choose other combinations in Settings.").waitFor();
  // toggleFocusMode comes first in key order and keeps the combination.
  await core.pressShortcut("Alt+Super+O");
  await page.waitForSelector(".prompter-shell.is-focus-mode:not(.is-focus-transitioning)");
  assert.equal(core.windowToggles ?? 0, 0);
  // The Focus toggle's tooltip names its shortcut.
  await page.getByRole("button", { name: "Exit Focus Mode" }).hover();
  await page.locator(".app-tooltip-popup").getByText("Exit Focus Mode (Alt+Super+O)").waitFor();
  assert.deepEqual(main.problems, []);
});
