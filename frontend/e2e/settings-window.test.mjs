import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { CommandError, FakeCore } from "./fake-core.mjs";
import { openWindow, resultsDir, startHarness, waitFor } from "./harness.mjs";

let harness;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
});

const saves = (core) => core.calls.filter((c) => c.command === "save_settings_state").map((c) => c.args.patch);

test("the App tab saves its switches through the settings store, and Stealth asks before turning off", async () => {
  const core = new FakeCore();
  const settings = await openWindow(harness, core, "settings");
  const { page } = settings;
  await page.waitForSelector(".settings-application-pane");
  assert.deepEqual(await page.getByRole("tab").allTextContents(), ["Account", "App", "Shortcuts", "About"]);
  assert.equal(await page.getByRole("tab", { name: "App" }).getAttribute("aria-selected"), "true");

  const stealth = page.getByRole("switch", { name: "Enable Stealth" });
  await stealth.click();
  await waitFor(() => core.settings.application.stealthMode === true);
  await stealth.click();
  const dialog = page.getByRole("alertdialog");
  await dialog.getByRole("button", { name: "Keep Stealth" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.equal(await stealth.getAttribute("aria-checked"), "true");
  await stealth.click();
  await page.getByRole("alertdialog").getByRole("button", { name: "Turn Off" }).click();
  await waitFor(() => core.settings.application.stealthMode === false);
  assert.deepEqual(saves(core), [{ application: { stealthMode: true } }, { application: { stealthMode: false } }]);

  await page.getByRole("group", { name: "Application appearance" }).getByRole("button", { name: "Dark" }).click();
  await waitFor(() => core.settings.application.theme === "dark");

  const launch = page.getByRole("switch", { name: "Launch at login" });
  await waitFor(async () => (await launch.getAttribute("data-disabled")) === null);
  await launch.click();
  await waitFor(() => core.launchAtLogin === true);
  // The switch follows the core's answer, which reaches the page after the core has changed.
  await waitFor(async () => (await launch.getAttribute("aria-checked")) === "true");

  const crashReports = page.getByRole("switch", { name: "Send crash reports" });
  assert.equal(await crashReports.getAttribute("aria-checked"), "true");
  await crashReports.click();
  await waitFor(() => core.settings.application.nativeCrashUpload === false);
  assert.deepEqual(saves(core).at(-1), { application: { nativeCrashUpload: false } });

  await page.getByRole("button", { name: "Reset All Settings…" }).click();
  await page.getByRole("alertdialog").getByRole("button", { name: "Reset" }).click();
  await waitFor(() => core.commands().includes("reset_settings_state"));
  await waitFor(() => core.settings.application.theme === "system");
  await waitFor(async () => (await crashReports.getAttribute("aria-checked")) === "true");
  await page.screenshot({ path: join(resultsDir, "settings-application.png") });
  assert.deepEqual(await settings.violations(), []);
  assert.deepEqual(settings.problems, []);
  await settings.context.close();
});

// What the setup step says where other programs' captures still show Tolvek (X11).
const unprotectedStealth =
  "On this desktop, screen sharing, recordings and screenshots still show Tolvek. Stealth keeps it off the taskbar and the window switcher and leaves it in the tray.";

test("the App tab's Stealth texts promise hiding only where windows can be kept out of captures", async () => {
  for (const c of [
    { contentProtected: false, description: unprotectedStealth, sharingHint: 0, question: unprotectedStealth },
    {
      contentProtected: true,
      description: "Stealth hides Tolvek where the capture app supports it, keeps it out of the taskbar and the window switcher, and leaves it in the tray.",
      sharingHint: 1,
      question: "Tolvek will be visible in screen sharing, recordings and screenshots",
    },
  ]) {
    const status = { platform: "linux", contentProtected: c.contentProtected, focusable: true, windowsBackdrop: false, captureShowsBlankWindow: false };
    const core = new FakeCore({ handlers: { app_status: () => status } });
    core.settings.application.stealthMode = true;
    const settings = await openWindow(harness, core, "settings");
    const { page } = settings;
    const row = page.locator(".settings-stealth-row");
    await row.getByText(c.description, { exact: true }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Set up Screen Sharing in Zoom" }).count(), c.sharingHint, `protected: ${c.contentProtected}`);
    await page.getByRole("switch", { name: "Enable Stealth" }).click();
    const dialog = page.getByRole("alertdialog", { name: "Turn off Stealth?" });
    await dialog.getByText(c.question, { exact: true }).waitFor();
    await dialog.getByRole("button", { name: "Keep Stealth" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(settings.problems, []);
    await settings.context.close();
  }
});

test("the Shortcuts tab records, clears and moves shortcuts and shows the workspace's registration problems", async () => {
  const core = new FakeCore();
  const settings = await openWindow(harness, core, "settings");
  const { page } = settings;
  await page.waitForSelector(".settings-application-pane");
  await page.getByRole("tab", { name: "Shortcuts" }).click();
  await page.waitForSelector(".shortcut-row");
  const pin = page.getByRole("button", { name: "Set shortcut for Pin Tolvek" });
  assert.equal(await pin.textContent(), "Alt+Super+P");

  await pin.click();
  const recording = page.getByRole("button", { name: "Recording shortcut for Pin Tolvek" });
  assert.equal(await recording.textContent(), "Press keys…");
  await page.keyboard.press("Shift+A");
  assert.equal(await recording.textContent(), "Press keys…");
  await page.keyboard.press("Control+Alt+KeyQ");
  await waitFor(() => core.settings.shortcuts.pinTolvek === "Alt+Control+Q");
  const row = page.locator('.shortcut-row[data-action="pinTolvek"]');
  assert.match(await row.getByRole("status").textContent(), /AltGr/);

  // Taking another action's shortcut clears it there.
  await pin.click();
  await page.keyboard.press("Alt+Meta+KeyA");
  await waitFor(() => core.settings.shortcuts.pinTolvek === "Alt+Super+A");
  assert.equal(core.settings.shortcuts.toggleWindow, null);
  assert.equal(await page.getByRole("button", { name: "Set shortcut for Toggle Tolvek Window" }).textContent(), "Record shortcut");

  // Escape keeps the old value; Backspace clears it.
  await pin.click();
  await page.keyboard.press("Escape");
  assert.equal(await pin.textContent(), "Alt+Super+A");
  await pin.click();
  await page.keyboard.press("Backspace");
  await waitFor(() => core.settings.shortcuts.pinTolvek === null);
  await page.getByRole("button", { name: "Clear shortcut for Listen for Questions" }).click();
  await waitFor(() => core.settings.shortcuts.voiceAssistant === null);

  await core.emit("main", "shortcut-registration-status", [
    { action: "toggleFocusMode", shortcut: "super+alt+O", reason: "conflict" },
    { action: "autopilotCapture", shortcut: "Alt+Super+X", reason: "unavailable" },
  ]);
  const focus = page.locator('.shortcut-row[data-action="toggleFocusMode"]');
  await focus.getByRole("alert").waitFor();
  assert.equal(await focus.getByRole("alert").textContent(), "Already in use. Choose another shortcut.");
  // A problem with a shortcut the action no longer has is not shown.
  assert.equal(await page.locator('.shortcut-row[data-action="autopilotCapture"] [role="alert"]').count(), 0);
  assert.equal(
    await page.textContent(".settings-shortcut-note"),
    "Shortcuts work while other apps are in front. Each shortcut needs Ctrl, Alt, or Super; press Esc to cancel recording, or Delete to clear it.",
  );
  await page.screenshot({ path: join(resultsDir, "settings-shortcuts.png") });
  assert.deepEqual(settings.problems, []);
  await settings.context.close();
});

test("closing Settings saves first; a failed save keeps the window once, and a second close drops the change", async () => {
  const core = new FakeCore();
  const storing = core.handlers.save_settings_state;
  let refuse = false;
  core.handlers.save_settings_state = (args, label) => {
    if (refuse) throw new CommandError("Settings storage is busy");
    return storing(args, label);
  };
  const settings = await openWindow(harness, core, "settings");
  const { page } = settings;
  await page.waitForSelector(".settings-application-pane");
  const destroys = () => core.commands().filter((c) => c === "plugin:window|destroy").length;

  // A change made just before the close is saved before the window goes.
  await page.getByRole("switch", { name: "Automatically download Tolvek updates" }).click();
  await core.emit("core", "window-close-requested", null, "settings");
  await waitFor(() => destroys() === 1);
  // Until the page has the answer to its destroy, it is still closing and takes no second close.
  await waitFor(() => core.calls.some((c) => c.command === "plugin:window|destroy" && c.answered));
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  const order = core.commands().filter((c) => c === "save_settings_state" || c === "plugin:window|destroy");
  assert.deepEqual(order, ["save_settings_state", "plugin:window|destroy"]);
  assert.equal(core.settings.application.automaticallyDownloadUpdates, false);

  refuse = true;
  await page.getByRole("group", { name: "Application appearance" }).getByRole("button", { name: "Light" }).click();
  await page.keyboard.press("Escape");
  const notice = page.locator('.workspace-mode-toast[data-notice-kind="session"]');
  await notice.waitFor();
  assert.equal(await notice.locator(".workspace-mode-toast-message").textContent(), "Settings storage is busy");
  assert.equal(await notice.locator(".workspace-mode-toast-action").textContent(), "Close without saving");
  assert.equal(destroys(), 1);
  await page.screenshot({ path: join(resultsDir, "settings-close-failed.png") });
  await core.emit("core", "window-close-requested", null, "settings");
  await waitFor(() => destroys() === 2);
  // The dropped change is gone from the window too.
  await waitFor(async () => (await page.getByRole("button", { name: "Light" }).getAttribute("aria-pressed")) === "false");
  await settings.context.close();
});

test("the About tab shows the version and the support links; Debug appears only with debug support", async () => {
  const core = new FakeCore({
    handlers: { debug_backend_status: () => ({ selected: "production", local_available: false, local_active: false }) },
  });
  const settings = await openWindow(harness, core, "settings", { query: "?view=settings&tab=account" });
  const { page } = settings;
  await page.waitForSelector(".settings-tabs");
  assert.equal(await page.getByRole("tab", { name: "Account" }).getAttribute("aria-selected"), "true");
  await page.getByRole("tab", { name: "Debug" }).waitFor();
  assert.equal(await page.getByRole("tab", { name: "Debug" }).textContent(), "");

  // The Debug tab names the backend in words, and its action stays on one line.
  await page.getByRole("tab", { name: "Debug" }).click();
  await page.getByText("Current: Production", { exact: true }).waitFor();
  const reset = page.getByRole("button", { name: "Reset & restart" });
  const lineHeight = await reset.evaluate((button) => parseFloat(getComputedStyle(button).lineHeight));
  const { height } = await reset.boundingBox();
  assert.ok(height < 2 * lineHeight, `the button is ${height} px tall for a line of ${lineHeight} px`);

  await page.getByRole("tab", { name: "About" }).click();
  await page.waitForSelector(".settings-about-pane .about-version");
  await waitFor(async () => (await page.textContent(".about-version")) === "Version 0.3.17");
  assert.deepEqual(await page.locator(".about-footer-links a").allTextContents(), ["tolvek.app", "Contact Support", "Report a bug"]);
  await page.getByRole("link", { name: "Report a bug" }).click();
  await waitFor(() => core.commands().includes("plugin:opener|open_url"));
  // Outside the program there is no platform to name.
  assert.deepEqual(core.calls.find((c) => c.command === "plugin:opener|open_url").args, {
    url: "mailto:support@tolvek.app?subject=Tolvek%20bug%20report%20(v0.3.17)",
  });
  await core.emit("core", "settings-account-requested", null, "settings");
  await waitFor(async () => (await page.getByRole("tab", { name: "Account" }).getAttribute("aria-selected")) === "true");

  await page.setViewportSize({ width: 600, height: 620 });
  assert.equal(await page.locator(".settings-tab-label").first().isVisible(), false);
  await page.screenshot({ path: join(resultsDir, "settings-narrow.png") });
  assert.deepEqual(settings.problems, []);
  await settings.context.close();
});

// The account answers only when `release` is called, as a slow platform would.
function holdAccount(core) {
  let release;
  const released = new Promise((resolve) => (release = resolve));
  for (const command of ["account_me", "account_cached"]) {
    const answer = core.handlers[command];
    core.handlers[command] = async (...args) => {
      await released;
      return answer(...args);
    };
  }
  return release;
}

test("Settings on the App tab presents without waiting for the account; on the Account tab it shows the account", async () => {
  const core = new FakeCore();
  const release = holdAccount(core);
  // The page's clock stands still: nothing it puts off for later (a grace period) comes due.
  const frozen = async (page) => {
    await page.clock.install({ time: new Date("2026-01-01T00:00:00Z") });
    await page.clock.pauseAt(new Date("2026-01-01T00:00:01Z"));
  };
  const settings = await openWindow(harness, core, "settings", { beforeLoad: frozen });
  await settings.page.waitForSelector(".settings-application-pane");
  await waitFor(() => core.commands("settings").includes("present_auxiliary_window"));
  assert.ok(!core.calls.some((c) => c.command === "account_me" && c.answered), "presented only after the account answered");
  release();
  assert.deepEqual(settings.problems, []);
  await settings.context.close();

  const accountCore = new FakeCore();
  holdAccount(accountCore)();
  const account = await openWindow(harness, accountCore, "settings", { query: "?view=settings&tab=account" });
  await waitFor(() => accountCore.commands("settings").includes("reveal_auxiliary_window"));
  await account.page.getByRole("tab", { name: "Account", selected: true }).waitFor();
  assert.deepEqual(account.problems, []);
  await account.context.close();
});

test("the App tab's permissions ask again, show the core's refusal and follow a fix made elsewhere", async () => {
  const core = new FakeCore({ account: { permissions: { screen: "unknown", systemAudio: "granted" } } });
  const refusal =
    "Text recognition has no settings page on Linux: install the Tesseract language data of your language (the Debian package tesseract-ocr-eng for English, tesseract-ocr-deu for German, ...) and try again";
  core.handlers.onboarding_request_permission = ({ permission }) => {
    if (permission === "screen") throw new CommandError(refusal);
    return null;
  };
  const settings = await openWindow(harness, core, "settings");
  const { page } = settings;
  const section = page.locator("section.settings-permissions");
  await section.getByRole("heading", { name: "Permissions" }).waitFor();
  const audio = section.locator('.onboarding-permission[data-permission="systemAudio"]');
  const screenRow = section.locator('.onboarding-permission[data-permission="screen"]');
  await audio.getByRole("img", { name: "Allowed" }).waitFor();
  assert.equal(await audio.textContent(), "System audioHear the other speaker");
  await screenRow.getByRole("button", { name: "Allow" }).click();
  await waitFor(async () => (await section.getByRole("alert").textContent()) === refusal);
  assert.deepEqual(
    core.calls.filter((c) => c.command === "onboarding_request_permission").map((c) => c.args),
    [{ permission: "screen" }],
  );
  await page.screenshot({ path: join(resultsDir, "settings-permissions.png") });

  // The user installs the language data and comes back to the window.
  core.account.permissions.screen = "granted";
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await screenRow.getByRole("img", { name: "Allowed" }).waitFor();
  await section.getByRole("alert").waitFor({ state: "detached" });
  assert.deepEqual(settings.problems, []);
  await settings.context.close();
});
