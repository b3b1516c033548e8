// Listen in the workspace against a fake core: the one-time disclosure, starting from the launcher
// tile and the shortcut, a streamed answer filed into the note (and a second one beside it), stop
// while starting, Escape, errors shown once, the silent-audio and five-minute warnings, answers the
// core kept filed when the page opens (asked for once then, at each start and after a sign-in), and the
// level meter's canvas on a dense screen.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { emptySessions, FakeCore, listenAcceptedSettings } from "./fake-core.mjs";
import { accountRecord, defaultUserId } from "./fake-account.mjs";
import { voiceAnswer, withListen } from "./fake-listen.mjs";
import { openWindow, startHarness, waitFor } from "./harness.mjs";

let harness;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
});

// Two sessions of two projects, Alpha shown.
const alphaAndBeta = () => ({
  ...emptySessions(),
  activeSessionId: "alpha",
  sessions: [
    { id: "alpha", title: "Alpha", text: "My notes", updatedAt: "2026-12-01T09:00:00.000Z", contextId: "ctx-alpha", readOnly: false },
    { id: "beta", title: "Beta", text: "Other notes", updatedAt: "2026-12-01T08:00:00.000Z", contextId: "ctx-beta", readOnly: false },
  ],
});
const count = (core, command) => core.commands().filter((name) => name === command).length;
const notice = (page, text) => page.locator(".workspace-mode-toast", { hasText: text });

async function open(core, options) {
  const main = await openWindow(harness, core, "main", options);
  await main.page.locator(".workspace-launcher, .workspace-note-scroll").first().waitFor();
  return main;
}

// Counts how often a text appears in a new notice, from the page's first render on.
function countNotices(page) {
  return page.addInitScript(() => {
    window.__noticeTexts = [];
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node instanceof Element && node.matches(".workspace-mode-toast")) window.__noticeTexts.push(node.textContent);
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
}
const noticeTexts = (page) => page.evaluate(() => window.__noticeTexts);

test("the first start asks once; Cancel leaves Listen off, Start listening stores the choice and starts", async () => {
  const core = new FakeCore({ sessions: emptySessions() });
  const listen = withListen(core);
  const { page, problems } = await open(core);
  const tile = page.locator(".workspace-launcher-listen-main");

  await tile.click();
  const dialog = page.getByRole("alertdialog", { name: "Allow system audio listening?" });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.equal(count(core, "voice_start"), 0);
  assert.equal(core.settings.application.voiceCloudDisclosureAccepted, false);

  await tile.click();
  await dialog.getByRole("button", { name: "Start listening" }).click();
  await waitFor(() => count(core, "voice_start") === 1);
  await waitFor(() => core.settings.application.voiceCloudDisclosureAccepted === true);
  await page.getByRole("button", { name: "Stop Voice Assistant" }).waitFor();
  await page.locator(".workspace-toolbar", { hasText: "Listening" }).waitFor();
  await page.locator(".workspace-note-listening-status", { hasText: "Waiting for a question…" }).waitFor();

  // Stopping and starting again skips the dialog.
  await page.getByRole("button", { name: "Stop Voice Assistant" }).click();
  await waitFor(() => count(core, "voice_stop") === 1);
  await notice(page, "Listen stopped").waitFor();
  await waitFor(() => core.sessions.sessions.some((s) => s.title === "Empty Listen Session"));
  await page.getByRole("button", { name: "Start Voice Assistant" }).click();
  await waitFor(() => count(core, "voice_start") === 2);
  assert.equal(await dialog.count(), 0);
  assert.equal(listen.sessionCount, 2);
  assert.deepEqual(problems, []);
});

test("the shortcut starts Listen; a streamed answer is filed into the note and a second one joins the same section", async () => {
  const core = new FakeCore({ sessions: emptySessions(), settings: listenAcceptedSettings() });
  const listen = withListen(core);
  const { page, problems } = await open(core);
  await waitFor(() => core.shortcutChannels?.has?.("Alt+Super+V"));
  await core.pressShortcut("Alt+Super+V");
  await waitFor(() => count(core, "voice_start") === 1);
  // The button reads "Stop" while the start is still on its way; a status sent before the start's
  // own result is taken in would be replaced by that result. The countdown shows once it was.
  await page.getByRole("timer", { name: "Listen session time remaining" }).waitFor();

  await listen.status({ phase: "answering", transcript: "What is the capital of France?" });
  await page.locator(".workspace-note-listening-status", { hasText: "Answering…" }).waitFor();
  await page.locator(".markdown-strong-paragraph", { hasText: "What is the capital of France?" }).waitFor();
  const listenSection = page.locator(".workspace-note-capture-session.is-listen-session");
  await listen.progress("The capital is");
  await listenSection.filter({ hasText: "The capital is" }).waitFor();
  await listen.progress("The capital is Paris.");
  await listenSection.filter({ hasText: "The capital is Paris." }).waitFor();

  await listen.answer("answer-1", "What is the capital of France?", "The capital is Paris.", { noteTitle: "Geography" });
  await waitFor(() => listen.acknowledged.includes("answer-1"));
  const stored = () => core.sessions.sessions.find((s) => s.id === "answer-1");
  assert.ok(stored(), "the answer made a session named by its cloud action");
  assert.equal(stored().title, "Geography");
  assert.match(stored().text, /\*\*What is the capital of France\?\*\*\n\nThe capital is Paris\./);
  await listen.status({ phase: "listening", transcript: "" });
  await page.locator(".workspace-toolbar", { hasText: "Geography" }).waitFor();

  await listen.status({ phase: "answering", transcript: "And of Italy?" });
  await listen.answer("answer-2", "And of Italy?", "Rome.");
  await waitFor(() => listen.acknowledged.includes("answer-2"));
  const session = stored();
  assert.deepEqual(session.captureSessionKinds, ["listen"]);
  assert.match(session.text, /Paris\.\n\n\*\*And of Italy\?\*\*\n\nRome\.$/);
  assert.deepEqual(session.cloudActionIds, ["answer-1", "answer-2"]);
  await page.locator(".workspace-listen-answer").nth(1).filter({ hasText: "Rome." }).waitFor();
  assert.equal(await page.locator(".workspace-listen-answer").count(), 2);
  assert.equal(await page.getByRole("button", { name: "Copy question and answer" }).count(), 2);

  await core.pressShortcut("Alt+Super+V");
  await waitFor(() => count(core, "voice_stop") === 1);
  await page.getByRole("button", { name: "Start Voice Assistant" }).waitFor();
  assert.deepEqual(problems, []);
});

test("pressing the shortcut while starting stops at once, and the late start result is not taken in", async () => {
  const core = new FakeCore({ sessions: emptySessions(), settings: listenAcceptedSettings() });
  const listen = withListen(core, { holdStart: true, holdStop: true });
  const { page, problems } = await open(core);
  await waitFor(() => core.shortcutChannels?.has?.("Alt+Super+V"));
  await core.pressShortcut("Alt+Super+V");
  await waitFor(() => count(core, "voice_start") === 1);
  await page.getByRole("button", { name: "Stop Voice Assistant", pressed: true }).waitFor();
  await page.locator(".workspace-footer-mode.is-listen", { hasText: "Starting Listen…" }).waitFor();

  await core.pressShortcut("Alt+Super+V");
  await waitFor(() => count(core, "voice_stop") === 1);
  // Idle before the core has answered the stop: the launcher is back.
  const launcher = page.locator(".workspace-launcher-listen-main");
  await launcher.waitFor();
  assert.equal(core.calls.find((call) => call.command === "voice_stop").answered, false);
  listen.releaseStart();
  await waitFor(() => core.calls.filter((call) => call.command === "voice_start").every((call) => call.answered));
  // The stopped run's late status cannot bring it back either.
  await listen.status({ active: true, phase: "listening", sessionId: "listen-1" });
  listen.releaseStop();
  await waitFor(() => core.calls.filter((call) => call.command === "voice_stop").every((call) => call.answered));
  await launcher.waitFor();
  assert.equal(await page.getByRole("button", { name: "Stop Voice Assistant" }).count(), 0);
  // A run that never listened leaves no "No questions detected" session behind.
  assert.equal(core.sessions.sessions.length, 0);
  assert.deepEqual(problems, []);
});

test("Escape stops a running Listen", async () => {
  const core = new FakeCore({ sessions: emptySessions(), settings: listenAcceptedSettings() });
  withListen(core);
  const { page } = await open(core);
  await page.locator(".workspace-launcher-listen-main").click();
  await page.getByRole("timer", { name: "Listen session time remaining" }).waitFor();
  await page.keyboard.press("Escape");
  await waitFor(() => count(core, "voice_stop") === 1);
  await notice(page, "Listen stopped").waitFor();
});

test("a start error is shown once; another error is shown too", async () => {
  const core = new FakeCore({ sessions: emptySessions(), settings: listenAcceptedSettings() });
  const listen = withListen(core, { startError: "AUDIO_OUTPUT_UNAVAILABLE" });
  const main = await openWindow(harness, core, "main", { beforeLoad: countNotices });
  const { page } = main;
  const message = "No audio output device is available. Connect or enable an output device, then start Listen again.";
  await page.locator(".workspace-launcher-listen-main").click();
  await notice(page, message).waitFor();
  // The core's status carries the same error again: no second notice. A different error shows.
  await listen.status({ phase: "error", error: "AUDIO_OUTPUT_UNAVAILABLE" });
  await listen.status({ phase: "error", error: "LISTEN_ALREADY_ACTIVE" });
  await notice(page, "Another Listen session is still active").waitFor();
  const texts = await noticeTexts(page);
  assert.equal(texts.filter((text) => text.includes(message)).length, 1);
  assert.ok(!texts.some((text) => text.includes("Listen stopped")));

  // Sleep ends Listen with a notice that stays until it is closed.
  await listen.status({ phase: "error", error: "LISTEN_SYSTEM_SLEEP" });
  const sleep = notice(page, "Listen stopped because your computer went to sleep");
  await sleep.click();
  await sleep.getByRole("button", { name: "Close" }).click();
  await sleep.waitFor({ state: "detached" });
});

test("the bound session cannot be deleted while Listen runs; choosing another session stops Listen", async () => {
  const core = new FakeCore({ sessions: alphaAndBeta(), settings: listenAcceptedSettings() });
  withListen(core);
  const main = await openWindow(harness, core, "main", { beforeLoad: countNotices });
  const { page } = main;
  await page.locator(".workspace-toolbar", { hasText: "Alpha" }).waitFor();
  await page.getByRole("button", { name: "Start Voice Assistant" }).click();
  await waitFor(() => core.calls.find((call) => call.command === "voice_start" && call.answered));
  assert.equal(core.calls.find((call) => call.command === "voice_start").args.projectId, "ctx-alpha");
  await page.getByRole("timer").waitFor();

  await page.click('[data-session-id="alpha"]', { button: "right" });
  await page.getByRole("menuitem", { name: "Delete" }).click();
  const dialog = page.getByRole("alertdialog");
  await dialog.getByText("Stop Listen before deleting this note").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Delete" }).isDisabled(), true);
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });

  await page.click('[data-session-id="beta"]');
  await notice(page, "Listen stopped when you switched sessions").waitFor();
  await waitFor(() => count(core, "voice_stop") === 1);
  // The run heard nothing: its note says so, but the session switched to stays in view.
  await waitFor(() => core.sessions.sessions.find((s) => s.id === "alpha").text.endsWith("No questions detected"));
  await page.locator(".workspace-toolbar", { hasText: "Beta" }).waitFor();
  assert.ok(!(await noticeTexts(page)).some((text) => text === "Listen stopped"));
});

test("the silent-audio warning shows while Listen hears nothing, and five minutes before the limit a notice says so", async () => {
  const core = new FakeCore({ sessions: emptySessions(), settings: listenAcceptedSettings() });
  const listen = withListen(core, { limitMs: 6 * 60_000 });
  const { page } = await open(core, { beforeLoad: (p) => p.clock.install() });
  await page.locator(".workspace-launcher-listen-main").click();
  await page.getByRole("button", { name: "Stop Voice Assistant" }).waitFor();
  await page.getByRole("timer", { name: "Listen session time remaining" }).filter({ hasText: "06:00" }).waitFor();

  await listen.status({ warning: "SYSTEM_AUDIO_SILENT" });
  await notice(page, "No system audio yet").waitFor();
  await listen.status({ warning: null });
  await notice(page, "No system audio yet").waitFor({ state: "detached" });

  const limit = notice(page, "Listen stops in 5 minutes");
  assert.equal(await limit.count(), 0);
  await page.clock.fastForward(61_000);
  await limit.waitFor();
  await page.getByRole("timer").filter({ hasText: /^04:5\d$/ }).waitFor();

  // The core ends a session that has heard nothing for ten minutes, and says why.
  await listen.status({ active: false, phase: "idle", sessionId: null, listenLimit: null, stopReason: "silence" });
  await notice(page, "Listen stopped after 10 minutes without audio").waitFor();
  await page.getByRole("button", { name: "Start Voice Assistant" }).waitFor();
});

test("answers the core kept while the page was closed are filed when it opens", async () => {
  const kept = { ...voiceAnswer("kept-1", "Why Rust?", "Memory safety.", { noteTitle: "Kept answer" }), recordingStartedAt: "2026-12-01T09:00:00.000Z" };
  const core = new FakeCore({ sessions: emptySessions() });
  const listen = withListen(core, { pending: { [defaultUserId]: [kept] } });
  const { page, problems } = await open(core);
  await waitFor(() => listen.acknowledged.includes("kept-1"));
  const session = core.sessions.sessions.find((s) => s.id === "kept-1");
  assert.ok(session);
  assert.equal(session.title, "Kept answer");
  assert.match(session.text, /Memory safety\./);
  assert.deepEqual(session.captureSessionRecordingIds, ["listen-1"]);
  await page.locator(".workspace-session-row", { hasText: "Kept answer" }).waitFor();
  assert.deepEqual(problems, []);
});

test("the kept answers are asked for when the page opens, at each start and after a sign-in, not when the session or project changes", async () => {
  const core = new FakeCore({ sessions: alphaAndBeta(), settings: listenAcceptedSettings() });
  withListen(core);
  const { page, problems } = await open(core);
  const asked = () => count(core, "cloud_voice_pending");
  const started = (n) => waitFor(() => core.calls.filter((call) => call.command === "voice_start" && call.answered).length === n);
  await waitFor(() => asked() === 1);

  for (const title of ["Beta", "Alpha"]) {
    await page.locator(".workspace-session-row", { hasText: title }).click();
    await page.locator(".workspace-toolbar", { hasText: title }).waitFor();
  }
  await page.getByRole("button", { name: "Start Voice Assistant" }).click();
  await started(1);
  assert.equal(asked(), 2);
  assert.equal(count(core, "voice_status"), 1);
  await page.getByRole("button", { name: "Stop Voice Assistant" }).click();
  await page.getByRole("button", { name: "Start Voice Assistant" }).waitFor();

  await core.account.signOut();
  await page.getByRole("button", { name: "Start Voice Assistant" }).waitFor({ state: "detached" });
  await core.account.signIn(accountRecord(defaultUserId, "ada@example.com"));
  await page.getByRole("button", { name: "Start Voice Assistant" }).click();
  await started(2);
  assert.equal(asked(), 4);
  assert.deepEqual(problems, []);
});

test("the level meter's canvas follows a device pixel ratio of 2 and draws a loud level", async () => {
  const core = new FakeCore({ sessions: emptySessions(), settings: listenAcceptedSettings() });
  const listen = withListen(core);
  const context = await harness.chromium.browser.newContext({ viewport: { width: 1168, height: 660 }, deviceScaleFactor: 2 });
  const { page } = await openWindow(harness, core, "main", { context });
  await page.locator(".workspace-launcher-listen-main").click();
  const canvas = page.locator("canvas.workspace-listen-waveform");
  await canvas.waitFor();
  const size = await canvas.evaluate((element) => ({ width: element.width, height: element.height, css: element.getBoundingClientRect() }));
  assert.equal(size.width, Math.round(size.css.width * 2));
  assert.equal(size.height, Math.floor(size.css.height / 2) * 2 * 2);
  assert.equal(await canvas.getAttribute("aria-hidden"), "true");

  // Silent bars are 2 px dots (4 device pixels high); a loud level raises the newest bar.
  const tallest = () =>
    canvas.evaluate((element) => {
      const { width, height } = element;
      const data = element.getContext("2d").getImageData(0, 0, width, height).data;
      let best = 0;
      for (let x = 0; x < width; x += 1) {
        let column = 0;
        for (let y = 0; y < height; y += 1) if (data[(y * width + x) * 4 + 3] > 0) column += 1;
        best = Math.max(best, column);
      }
      return best;
    });
  assert.ok((await tallest()) <= 4);
  await waitFor(async () => {
    await listen.level(1);
    return (await tallest()) > 16;
  });
});
