// First-time setup in the main window against the fake core: the permission step, the Stealth step
// with its Linux wording, completing and deferring, the workspace's permission prompt of a deferred
// setup, and the failures the core answers with.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { FakeCore, CommandError } from "./fake-core.mjs";
import { openWindow, startHarness, waitFor } from "./harness.mjs";

let harness;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
});

const fresh = (options = {}) =>
  new FakeCore({
    account: {
      onboarding: { step: 0, completed: false, deferred: false, systemAudioRequested: false },
      permissions: { screen: "unknown", systemAudio: "unknown" },
      ...options,
    },
  });

const noProblems = async (window) => {
  assert.deepEqual(await window.violations(), []);
  assert.deepEqual(window.problems, []);
};

test("granting both permissions, turning Stealth on and Open Tolvek complete the setup and open the workspace", async () => {
  const core = fresh();
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.getByRole("heading", { name: "Grant access" }).waitFor();
  await page.getByText("Step 1 of 2", { exact: true }).waitFor();
  const continueButton = page.getByRole("button", { name: "Continue" });
  assert.equal(await continueButton.isDisabled(), true);
  await waitFor(() => core.account.menuAuthenticated === false);
  const rows = page.locator(".onboarding-permission");
  assert.deepEqual(await rows.evaluateAll((items) => items.map((item) => item.dataset.permission)), ["systemAudio", "screen"]);
  await rows.nth(0).getByRole("button", { name: "Allow" }).click();
  await rows.nth(0).getByRole("img", { name: "Allowed" }).waitFor();
  assert.equal(await continueButton.isDisabled(), true, "one permission is not enough");
  await rows.nth(1).getByRole("button", { name: "Allow" }).click();
  await rows.nth(1).getByRole("img", { name: "Allowed" }).waitFor();
  await waitFor(async () => !(await continueButton.isDisabled()));
  await continueButton.click();
  await page.getByRole("heading", { name: "Enable Stealth Mode" }).waitFor();
  assert.deepEqual(core.account.onboarding, { step: 2, completed: false, deferred: false, systemAudioRequested: false });
  // Linux cannot keep windows out of captures: the step says so instead of promising it.
  await page.getByText("On this desktop, screen sharing, recordings and screenshots still show Tolvek.", { exact: false }).waitFor();
  assert.equal(await page.getByText("keeps Tolvek out of screenshots").count(), 0);
  assert.equal(await page.locator(".stealth-sharing-guidance").count(), 0);
  await page.getByRole("switch", { name: "Enable Stealth" }).click();
  await waitFor(() => core.settings.application.stealthMode === true);
  await page.getByRole("button", { name: "Open Tolvek" }).click();
  await page.locator(".workspace-launcher").waitFor();
  assert.equal(core.account.onboarding.completed, true);
  assert.equal(core.settings.application.stealthIntroductionSeen, true);
  await waitFor(() => core.account.menuAuthenticated === true);
  // Finishing the setup makes the context hint draw the eye once.
  await page.locator(".context-hint-attention").waitFor();
  await noProblems(main);
});

test("Skip this step and Open Tolvek without permissions defer the setup; the first capture asks for the screen", async () => {
  const core = fresh();
  core.account.grantOnRequest = false;
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.getByRole("button", { name: "Skip this step" }).click();
  await page.getByRole("heading", { name: "Enable Stealth Mode" }).waitFor();
  assert.equal(core.account.onboarding.deferred, false);
  await page.getByRole("button", { name: "Open Tolvek" }).click();
  await page.locator(".workspace-launcher").waitFor();
  assert.deepEqual(core.account.onboarding, { step: 2, completed: false, deferred: true, systemAudioRequested: false });
  await waitFor(() => core.account.menuAuthenticated === true);
  assert.equal(await page.locator(".context-hint-attention").count(), 0, "deferring draws no attention");

  const captures = () => core.commands("main").filter((c) => c === "autopilot_capture_content").length;
  await page.getByRole("button", { name: "Select Screen Area" }).click();
  const dialog = page.getByRole("dialog", { name: "Grant access to continue" });
  await dialog.waitFor();
  await dialog.getByText("Tolvek needs screen access to read the question on your screen").waitFor();
  // A second request while the prompt is open queues no second prompt.
  await page.evaluate(() => document.querySelector(".workspace-launcher-action.is-capture button")?.click());
  assert.equal(await page.getByRole("dialog").count(), 1);
  await dialog.getByRole("button", { name: "Not now" }).click();
  await waitFor(async () => (await page.getByRole("dialog").count()) === 0);
  assert.equal(captures(), 0, "Not now cancels the capture");

  await page.getByRole("button", { name: "Select Screen Area" }).click();
  await dialog.waitFor();
  const submit = dialog.getByRole("button", { name: "Continue" });
  assert.equal(await submit.isDisabled(), true);
  core.account.grantOnRequest = true;
  await dialog.locator('.onboarding-permission[data-permission="screen"]').getByRole("button", { name: "Allow" }).click();
  await waitFor(async () => !(await submit.isDisabled()));
  await submit.click();
  await waitFor(() => captures() === 1);
  assert.equal(core.account.onboarding.completed, false, "system audio is still missing");
  await noProblems(main);
});

test("granting everything from the workspace's prompt completes a deferred setup", async () => {
  const core = fresh({ onboarding: { step: 2, completed: false, deferred: true, systemAudioRequested: false } });
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.locator(".workspace-launcher").waitFor();
  await page.getByRole("button", { name: "Select Screen Area" }).click();
  const dialog = page.getByRole("dialog", { name: "Grant access to continue" });
  for (const kind of ["systemAudio", "screen"]) {
    await dialog.locator(`.onboarding-permission[data-permission="${kind}"]`).getByRole("button", { name: "Allow" }).click();
    await dialog.locator(`.onboarding-permission[data-permission="${kind}"]`).getByRole("img", { name: "Allowed" }).waitFor();
  }
  await dialog.getByRole("button", { name: "Continue" }).click();
  await waitFor(() => core.account.onboarding.completed === true);
  await waitFor(() => core.commands("main").includes("autopilot_capture_content"));
  await noProblems(main);
});

test("a restart on the Stealth step shows it again, a stored step 1 too; step buttons move between the steps", async () => {
  const core = fresh({ onboarding: { step: 1, completed: false, deferred: false, systemAudioRequested: false } });
  const { page } = await openWindow(harness, core, "main");
  await page.getByRole("heading", { name: "Enable Stealth Mode" }).waitFor();
  await page.getByText("Step 2 of 2", { exact: true }).waitFor();
  await page.getByRole("button", { name: "Grant access" }).click();
  await page.getByRole("heading", { name: "Grant access" }).waitFor();
  assert.equal(core.account.onboarding.step, 0);
  assert.equal(await page.evaluate(() => document.activeElement?.id), "onboarding-title");
});

test("a refused system-audio request is told on the permission step only, not again on the Stealth step", async () => {
  const core = fresh();
  core.handlers.onboarding_request_permission = ({ permission }) => {
    if (permission === "systemAudio") throw new CommandError("No sound server answers: system audio cannot be recorded");
    core.account.permissions[permission] = "granted";
    return null;
  };
  const { page } = await openWindow(harness, core, "main");
  await page.getByRole("heading", { name: "Grant access" }).waitFor();
  await page.locator('.onboarding-permission[data-permission="systemAudio"]').getByRole("button", { name: "Allow" }).click();
  await page.getByRole("alert").getByText("No sound server answers", { exact: false }).waitFor();
  await page.getByRole("button", { name: "Skip this step" }).click();
  await page.getByRole("heading", { name: "Enable Stealth Mode" }).waitFor();
  assert.equal(await page.getByRole("alert").count(), 0);
});

test("the core's refusals show as they are: a failing step change, a failing completion and an unreadable progress", async () => {
  const core = fresh({ onboarding: { step: 2, completed: false, deferred: false, systemAudioRequested: false }, permissions: { screen: "granted", systemAudio: "granted" } });
  core.handlers.onboarding_complete = () => {
    throw new CommandError("Setup is still running");
  };
  const { page } = await openWindow(harness, core, "main");
  await page.getByRole("button", { name: "Open Tolvek" }).click();
  await page.getByRole("alert").getByText("Setup is still running").waitFor();
  await page.getByRole("heading", { name: "Enable Stealth Mode" }).waitFor();
  core.handlers.onboarding_navigate = () => {
    throw new CommandError("Invalid onboarding directory");
  };
  await page.getByRole("button", { name: "Grant access" }).click();
  await page.getByRole("alert").getByText("Invalid onboarding directory").waitFor();

  const broken = fresh();
  const read = broken.handlers.onboarding_progress;
  broken.handlers.onboarding_progress = () => {
    throw new CommandError("onboarding.json: unexpected end of input");
  };
  const second = await openWindow(harness, broken, "main");
  await second.page.getByRole("alert").getByText("onboarding.json: unexpected end of input").waitFor();
  broken.handlers.onboarding_progress = read;
  await second.page.getByRole("button", { name: "Try again" }).click();
  await second.page.getByRole("heading", { name: "Grant access" }).waitFor();
});

test("the tray's Stealth request asks first: Keep Stealth changes nothing, Turn Off turns it off with its notice", async () => {
  const core = new FakeCore();
  core.settings.application.stealthMode = true;
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.locator(".workspace-launcher").waitFor();
  await core.emit("core", "workspace-stealth-disable-request", null);
  const dialog = page.getByRole("alertdialog", { name: "Turn off Stealth?" });
  // This desktop cannot keep Tolvek out of captures: the question says so.
  await dialog.getByText("On this desktop, screen sharing, recordings and screenshots still show Tolvek.", { exact: false }).waitFor();
  await dialog.getByRole("button", { name: "Keep Stealth" }).click();
  await waitFor(async () => (await page.getByRole("alertdialog").count()) === 0);
  assert.equal(core.settings.application.stealthMode, true);
  await core.emit("core", "workspace-stealth-disable-request", null);
  await dialog.getByRole("button", { name: "Turn Off" }).click();
  await waitFor(() => core.settings.application.stealthMode === false);
  await page.getByText("Stealth off. Tolvek is visible during screen sharing.").waitFor();
  await noProblems(main);
});

test("while the first permission check runs, both rows show a spinner and Continue waits", async () => {
  const core = fresh();
  const probe = core.handlers.onboarding_permissions;
  let answer;
  core.handlers.onboarding_permissions = () => new Promise((resolve) => (answer = resolve));
  const { page } = await openWindow(harness, core, "main");
  await page.getByRole("heading", { name: "Grant access" }).waitFor();
  await waitFor(async () => (await page.locator(".onboarding-permission").getByRole("status", { name: "Loading…" }).count()) === 2);
  assert.equal(await page.getByRole("button", { name: "Continue" }).isDisabled(), true);
  assert.equal(await page.getByRole("button", { name: "Allow" }).count(), 0);
  await waitFor(() => answer);
  core.handlers.onboarding_permissions = probe;
  answer(probe());
  await waitFor(async () => (await page.getByRole("button", { name: "Allow" }).count()) === 2);
  assert.equal(await page.getByRole("button", { name: "Continue" }).isDisabled(), true);
});
