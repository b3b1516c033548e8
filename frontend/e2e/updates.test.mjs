import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { FakeCore, defaultSettings } from "./fake-core.mjs";
import { openWindow, resultsDir, startHarness, waitFor } from "./harness.mjs";

let harness;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
});

const updateButton = (page) => page.locator(".workspace-toolbar-update");
const published = (core) => {
  const records = [];
  core.eventObservers.push((source, event, payload) => {
    if (event === "app-update-status-changed") records.push(payload);
  });
  return records;
};
const commandCount = (core, name) => core.calls.filter((c) => c.command === name).length;

test("the workspace finds an update 12 s after it starts, downloads it with progress and restarts into it", async () => {
  const core = new FakeCore();
  core.updates.offer = { version: "0.4.0" };
  core.updates.chunks = [40];
  core.updates.hold = true;
  const records = published(core);
  const main = await openWindow(harness, core, "main", { beforeLoad: (page) => page.clock.install() });
  const { page } = main;
  await page.locator(".workspace-launcher").waitFor();
  assert.equal(await updateButton(page).count(), 0);
  assert.equal(commandCount(core, "check_for_update"), 0);

  await page.clock.fastForward(12_000);
  // 40 of 100 bytes arrived; the rest waits.
  const button = updateButton(page);
  await waitFor(async () => (await button.count()) === 1 && (await button.textContent()).includes("100%40%"));
  assert.equal(await button.getAttribute("aria-label"), "Downloading Update…");
  assert.equal(await button.isDisabled(), true);
  await page.screenshot({ path: join(resultsDir, "updates-downloading.png") });

  core.updates.release();
  await waitFor(async () => (await button.getAttribute("aria-label")) === "Restart to Update (v0.4.0)");
  assert.equal(await button.textContent(), "Restart to update");
  assert.deepEqual(
    records.map((r) => (r.status === "downloading" ? `${r.status} ${r.progress}` : r.status)),
    ["available", "downloading null", "downloading 0", "downloading 40", "ready"],
  );
  await page.screenshot({ path: join(resultsDir, "updates-ready.png") });

  // Nothing would be cut off: no question, the saves are flushed and the program restarts.
  await button.click();
  await waitFor(() => core.updates.restarted === 1);
  assert.equal(await page.getByRole("alertdialog").count(), 0);
  assert.deepEqual(main.problems, []);
  assert.deepEqual(await main.violations(), []);
  await main.context.close();
});

test("with automatic downloads off the button downloads; a failed install shows the notice with the way out", async () => {
  const settings = defaultSettings();
  settings.application.automaticallyDownloadUpdates = false;
  const core = new FakeCore({ settings });
  core.updates.offer = { version: "0.4.0" };
  core.updates.contentLength = null;
  core.updates.restartError = "UPDATE_VERSION_NOT_NEWER: the archive is 0.3.17, this program is 0.3.17";
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.locator(".workspace-launcher").waitFor();
  // The network comes back: a check.
  await page.evaluate(() => window.dispatchEvent(new Event("online")));
  const button = updateButton(page);
  await waitFor(async () => (await button.getAttribute("aria-label")) === "Download Update (v0.4.0)");
  assert.equal(await button.textContent(), "Update");
  assert.equal(commandCount(core, "download_update"), 0);

  await button.click();
  await waitFor(async () => (await button.textContent()) === "Restart to update");
  await button.click();
  const notice = page.locator('[data-notice-kind="update"]');
  await notice.getByText("Couldn’t install the update").waitFor();
  assert.equal(await button.getAttribute("aria-label"), "Retry update");
  await page.screenshot({ path: join(resultsDir, "updates-install-failed.png") });
  await notice.getByRole("button", { name: "Download from tolvek.app" }).click();
  await waitFor(() => core.calls.some((c) => c.command === "plugin:opener|open_url" && c.args.url === "https://tolvek.app"));

  // The retry checks again and installs again, without a second download.
  core.updates.restartError = null;
  await button.click();
  await waitFor(() => core.updates.restarted === 1);
  assert.equal(commandCount(core, "download_update"), 1);
  assert.deepEqual(
    main.problems.filter((p) => !p.includes("Could not install the Tolvek update")),
    [],
  );
  await main.context.close();
});

test("Settings mirrors the workspace's update and its button runs the workspace's action", async () => {
  const core = new FakeCore();
  core.updates.offer = { version: "0.4.0", downloaded: true };
  const main = await openWindow(harness, core, "main");
  await main.page.locator(".workspace-launcher").waitFor();
  const settings = await openWindow(harness, core, "settings");
  const { page } = settings;
  await page.waitForSelector(".settings-application-pane");
  const check = page.locator(".settings-update-check button");
  assert.equal(await check.textContent(), "Check for Updates");
  await check.click();
  await waitFor(async () => (await check.textContent()) === "Restart to update");
  await page.getByText("Version 0.4.0 is ready").first().waitFor();
  await check.click();
  await waitFor(() => core.updates.restarted === 1);
  assert.deepEqual(main.problems, []);
  assert.deepEqual(settings.problems, []);
  await settings.context.close();
  await main.context.close();
});

test("the update-required screen checks at once, downloads and offers the restart", async () => {
  const core = new FakeCore({ account: { account: null, meError: "CLIENT_UPDATE_REQUIRED" } });
  core.updates.offer = { version: "0.4.0" };
  core.updates.chunks = [40];
  core.updates.hold = true;
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.getByRole("heading", { name: "Update Tolvek to continue" }).waitFor();
  await page.getByText("Downloading version 0.4.0… 40%").waitFor();
  await page.screenshot({ path: join(resultsDir, "update-required-downloading.png") });
  core.updates.release();
  const restart = page.getByRole("button", { name: "Restart to Update" });
  await restart.waitFor();
  await restart.click();
  await waitFor(() => core.updates.restarted === 1);

  // Where the update cannot be had, the screen offers the download page, or the retry.
  const none = new FakeCore({ account: { account: null, meError: "CLIENT_UPDATE_REQUIRED" } });
  none.updates.checkError = "network_failure: could not connect";
  const other = await openWindow(harness, none, "main");
  const retry = other.page.getByRole("button", { name: "Try Again" });
  await retry.waitFor();
  none.updates.checkError = null;
  await retry.click();
  await other.page.getByRole("button", { name: "Download from tolvek.app" }).waitFor();
  assert.deepEqual(main.problems, []);
  await other.context.close();
  await main.context.close();
});

test("while an answer is being prepared the restart asks first; Restart cancels the answer, then restarts", async () => {
  const core = new FakeCore();
  core.updates.offer = { version: "0.4.0", downloaded: true };
  core.capture.result = { status: "ok", noteTitle: "", summary: "", analysisSource: null, tasks: [{ question: "2 + 2?", answer: "4" }] };
  core.capture.hold = true;
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.locator(".workspace-launcher").waitFor();
  await page.getByRole("button", { name: /Capture Entire Screen/ }).click();
  await page.locator(".workspace-note-pending-capture").waitFor();
  await page.evaluate(() => window.dispatchEvent(new Event("online")));
  const button = updateButton(page);
  await waitFor(async () => (await button.getAttribute("aria-label")) === "Restart to Update (v0.4.0)");

  await button.click();
  const dialog = page.getByRole("alertdialog");
  await dialog.getByText("An answer is being prepared. Restarting cancels it.").waitFor();
  assert.equal(await dialog.getByRole("heading").textContent(), "Restart to update now?");
  await page.screenshot({ path: join(resultsDir, "updates-restart-question.png") });
  await dialog.getByRole("button", { name: "Not now" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.equal(core.updates.restarted, 0);
  assert.equal(core.commands().includes("autopilot_cancel_analysis"), false);
  await page.locator(".workspace-note-pending-capture").waitFor();

  await button.click();
  await page.getByRole("alertdialog").getByRole("button", { name: "Restart" }).click();
  await waitFor(() => core.updates.restarted === 1);
  const order = core.commands().filter((c) => c === "autopilot_cancel_analysis" || c === "restart_to_update");
  assert.deepEqual(order, ["autopilot_cancel_analysis", "restart_to_update"]);
  assert.deepEqual(main.problems, []);
  await main.context.close();
});
