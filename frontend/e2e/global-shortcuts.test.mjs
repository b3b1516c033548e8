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

test("a held combination pressed while Settings records is recorded there instead of running its action", async () => {
  const core = new FakeCore();
  const published = statusEvents(core);
  const recording = [];
  core.eventObservers.push((source, event, payload) => {
    if (event === "shortcut-recording") recording.push({ source, payload });
  });
  const main = await openWindow(harness, core, "main");
  await waitFor(() => published.length === 1);
  const settings = await openWindow(harness, core, "settings");
  await settings.page.getByRole("tab", { name: "Shortcuts" }).click();
  const capture = settings.page.locator('.shortcut-row[data-action="autopilotCapture"] .shortcut-recorder-button');

  // The window's own combination, pressed while the capture's recorder records: the grab takes it
  // from the Settings window, and the workspace hands it on instead of toggling the window. The grab
  // takes the keyboard focus from the window too, as the desktop does, before the press arrives.
  await capture.click();
  await waitFor(() => recording.at(-1)?.payload === true);
  await settings.page.evaluate(() => {
    document.activeElement?.blur();
    window.dispatchEvent(new Event("blur"));
  });
  await core.pressShortcut("Alt+Super+A");
  await waitFor(() => core.settings.shortcuts.autopilotCapture === "Alt+Super+A");
  assert.equal(core.settings.shortcuts.toggleWindow, null, "the combination moved from the action that had it");
  assert.equal(core.windowToggles ?? 0, 0);
  await settings.page.locator(".shortcut-recorder-button.is-recording").waitFor({ state: "detached" });
  await waitFor(() => recording.at(-1)?.payload === false);
  assert.deepEqual(recording.map((entry) => entry.source), ["settings", "settings"]);

  // A recording ended without a result passes nothing on: the combinations act again.
  // The workspace has registered the changed section (its run publishes the status when done).
  await waitFor(() => published.length >= 2);
  await capture.click();
  await waitFor(() => recording.at(-1)?.payload === true);
  await settings.page.keyboard.press("Escape");
  await waitFor(() => recording.at(-1)?.payload === false);
  // The core sends an event to the pages right after its observers hear it; a round trip to the
  // workspace after that finds it delivered.
  await main.page.evaluate(() => undefined);
  await core.pressShortcut("Alt+Super+P");
  await waitFor(() => core.settings.prompter.workspacePinned === true);
  assert.equal(core.settings.shortcuts.autopilotCapture, "Alt+Super+A");
  assert.deepEqual(main.problems, []);
  assert.deepEqual(settings.problems, []);
});
