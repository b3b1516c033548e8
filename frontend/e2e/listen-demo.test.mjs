// The Listen demo in the browser, on its test page (listen-demo-harness/) under the page's security
// policy, against the fake core's demo (fake-demo.mjs): the catalogue, the preparation, each
// question's recording really played from a data: WAV before the core hears it, "Next question",
// the limit codes, cancelling, "Demo unavailable" and the "Quit demo?" dialog.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { launchBrowser, serveDist } from "./browser.mjs";
import { FakeCore } from "./fake-core.mjs";
import { FakeDemo, scenarios, shippedRecording } from "./fake-demo.mjs";
import { openWindow, resultsDir, waitFor } from "./harness.mjs";
import { demoHarnessDir } from "./listen-demo-harness.mjs";
import { productionPolicy } from "./policy.mjs";

let chromium;
let served;
let servedWithoutDataMedia;

const dataMedia = "media-src 'self' data:";

before(async () => {
  const dir = await demoHarnessDir();
  const policy = await productionPolicy(dir);
  // The same policy with media from data: URLs no longer allowed.
  const narrowed = (html) => {
    const page = policy(html);
    const header = page.headers["Content-Security-Policy"];
    assert.ok(header.includes(dataMedia), header);
    return { ...page, headers: { "Content-Security-Policy": header.replace(dataMedia, "media-src 'self'") } };
  };
  chromium = await launchBrowser();
  served = await serveDist({ dir, page: policy });
  servedWithoutDataMedia = await serveDist({ dir, page: narrowed });
});

after(async () => {
  await chromium?.close();
  await served?.close();
  await servedWithoutDataMedia?.close();
});

async function open(options = {}, { server = served, beforeLoad } = {}) {
  const core = new FakeCore();
  const demo = new FakeDemo(options).attach(core);
  const window = await openWindow({ chromium, server }, core, "main", { query: "", beforeLoad });
  return { core, demo, ...window };
}

const calls = (core, command) => core.calls.filter((call) => call.command === command);
const demoCommands = (core) =>
  core.commands().filter((command) => command.startsWith("voice_") || command === "open_settings_window");
const button = (page, name) => page.getByRole("button", { name, exact: true });
const alertText = (page) => page.locator(".listen-demo-session [role=alert]").textContent();

async function noProblems(window) {
  assert.deepEqual(await window.violations(), []);
  assert.deepEqual(window.problems, []);
}

async function startDemo(page) {
  await page.getByRole("button", { name: "No call? Try a demo" }).click();
}

// The question's answer is filed and acknowledged: the page lists it.
async function answered(page, count) {
  await waitFor(async () => (await page.locator(".harness-note li").count()) === count);
}

test("the demo plays each question's recording from a data: WAV, hands it to its Listen session and steps to the end", async () => {
  const list = scenarios(2);
  list[0].audio_base64 = shippedRecording();
  const window = await open({ scenarios: list });
  const { page, core, demo } = window;
  await startDemo(page);

  // The recording played through to its end in the audio element before the core was asked to hear it.
  await waitFor(async () => calls(core, "voice_demo_play").length === 1 || (await button(page, "Play question").count()) > 0);
  assert.equal(await button(page, "Play question").count(), 0, `the recording did not play: ${await page.locator(".listen-demo-session").textContent().catch(() => "")}`);
  const audio = await page.locator("audio").evaluate((element) => ({
    ended: element.ended,
    duration: element.duration,
    src: element.getAttribute("src").slice(0, 22),
  }));
  assert.equal(audio.ended, true);
  assert.ok(audio.duration > 4, `the shipped recording lasts over 4 s, not ${audio.duration}`);
  assert.equal(audio.src, "data:audio/wav;base64,");
  assert.deepEqual(calls(core, "voice_demo_catalog")[0].args, { owner: "user-1" });
  assert.deepEqual(calls(core, "voice_demo_prepare")[0].args, { owner: "user-1", projectId: "ctx-1" });
  assert.deepEqual(calls(core, "voice_start")[0].args, { owner: "user-1", projectId: "ctx-1", sessionHistory: [], demoScenarioId: "scenario-1" });
  assert.deepEqual(calls(core, "voice_demo_play")[0].args, { sessionId: "listen-1" });

  await answered(page, 1);
  await button(page, "Next question").click();
  await waitFor(() => calls(core, "voice_demo_play").length === 2);
  assert.equal(calls(core, "voice_start")[1].args.demoScenarioId, "scenario-2");
  assert.deepEqual(calls(core, "voice_demo_play")[1].args, { sessionId: "listen-2" });
  await answered(page, 2);
  assert.deepEqual(demo.acknowledged, ["answer-listen-1", "answer-listen-2"]);

  // After the last question the demo no longer runs: no demo controls, the footer as without it.
  await page.locator(".harness-footer", { hasText: "Listen, Capture, Select" }).waitFor();
  assert.equal(await button(page, "Next question").count(), 0);
  assert.equal(await page.locator(".listen-demo-session").count(), 0);
  assert.deepEqual(await page.locator(".harness-note li").allTextContents(), ["Demo question 1?", "Demo question 2?"]);
  await page.screenshot({ path: join(resultsDir, "listen-demo-finished.png") });
  await noProblems(window);
  await window.context.close();
});

test("without media-src data: in the policy the recording cannot play and the core never hears it", async () => {
  const window = await open({}, { server: servedWithoutDataMedia });
  const { page, core } = window;
  await startDemo(page);
  await button(page, "Play question").waitFor();
  assert.match(await alertText(page), /no supported source/i);
  assert.equal(await button(page, "Retry question").count(), 0);
  assert.ok((await window.violations()).some((violation) => violation.startsWith("media-src")));
  assert.equal(calls(core, "voice_demo_play").length, 0);
  await window.context.close();
});

test("a recording the page may not start by itself waits for Play question", async () => {
  // A web view that lets media start only from the user's click on it, not by the page itself.
  const beforeLoad = (page) =>
    page.addInitScript(() => {
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () {
        if (window.event?.type !== "click") {
          return Promise.reject(new DOMException("play() failed because the user didn't interact with the document first.", "NotAllowedError"));
        }
        return play.call(this);
      };
    });
  const window = await open({}, { beforeLoad });
  const { page, core } = window;
  await startDemo(page);
  await button(page, "Play question").waitFor();
  assert.match(await alertText(page), /didn't interact with the document/);
  assert.equal(await button(page, "Retry question").count(), 0);
  assert.equal(calls(core, "voice_demo_play").length, 0);
  await page.screenshot({ path: join(resultsDir, "listen-demo-play-question.png") });

  await button(page, "Play question").click();
  await waitFor(() => calls(core, "voice_demo_play").length === 1);
  await answered(page, 1);
  assert.equal(await button(page, "Play question").count(), 0);
  assert.equal(await page.locator(".listen-demo-session [role=alert]").count(), 0);
  await button(page, "Next question").waitFor();
  await noProblems(window);
  await window.context.close();
});

test("a failed question can be retried until the demo's attempt limit", async () => {
  const window = await open();
  const { page, core, demo } = window;
  demo.outcomes["scenario-1"] = (attempt) => (attempt === 1 ? "DEMO_INPUT_LIMIT" : "DEMO_RETRY_LIMIT");
  await startDemo(page);
  await page.locator(".listen-demo-session [role=alert]", { hasText: "This demo session has reached its limit. Start a new demo question." }).waitFor();
  assert.equal(await button(page, "Retry question").isEnabled(), true);

  await button(page, "Retry question").click();
  // A new Listen session of the same question, whose recording plays again.
  await waitFor(() => calls(core, "voice_demo_play").length === 2);
  assert.deepEqual(calls(core, "voice_demo_play").map((call) => call.args.sessionId), ["listen-1", "listen-2"]);
  assert.deepEqual(calls(core, "voice_start").map((call) => call.args.demoScenarioId), ["scenario-1", "scenario-1"]);
  await page.locator(".listen-demo-session [role=alert]", { hasText: "You have reached the demo attempt limit. You can still use Listen in a call" }).waitFor();
  assert.equal(await button(page, "Retry question").isDisabled(), true);
  await page.screenshot({ path: join(resultsDir, "listen-demo-retry-limit.png") });
  await noProblems(window);
  await window.context.close();
});

test("quitting while the demo is prepared returns to the launcher, and the late preparation starts nothing", async () => {
  const window = await open({ holdPrepare: true });
  const { page, core, demo } = window;
  await startDemo(page);
  const preparing = page.locator(".listen-demo-preparing[role=status] .workspace-analysis-status-label");
  await preparing.waitFor();
  assert.equal(await preparing.getAttribute("data-label"), "Preparing a demo based on your context…");
  await waitFor(() => calls(core, "voice_demo_prepare").length === 1);

  await button(page, "Quit Demo").click();
  await page.getByRole("button", { name: "No call? Try a demo" }).waitFor();
  await waitFor(() => calls(core, "voice_stop").length === 1);
  assert.deepEqual(demoCommands(core), ["voice_demo_catalog", "voice_demo_prepare", "voice_demo_cancel", "voice_stop"]);

  demo.releasePrepare();
  // A click while the dropped start still settles is ignored by design (one start at a time); once
  // it has settled, the demo can start again, and the late preparation has started no question.
  await waitFor(async () => {
    if (calls(core, "voice_demo_catalog").length === 2) return true;
    await page.getByRole("button", { name: "No call? Try a demo" }).click({ timeout: 2000 }).catch(() => undefined);
    return false;
  });
  assert.equal(calls(core, "voice_start").length, 0);
  await noProblems(window);
  await window.context.close();
});

test("Demo unavailable tells why the demo could not start", async () => {
  for (const [options, text] of [
    [{ catalog: { can_start: false } }, "You have used all your demo sessions. Try Listen in a real interview or call."],
    [{ catalogError: "NETWORK_UNAVAILABLE" }, "Unable to connect. Check your internet connection."],
  ]) {
    const window = await open(options);
    const { page, core } = window;
    await startDemo(page);
    const dialog = page.getByRole("alertdialog", { name: "Demo unavailable" });
    await dialog.waitFor();
    assert.equal(await dialog.locator(".app-dialog-description").textContent(), text);
    assert.equal(await page.locator(".listen-demo-preparing").count(), 0);
    assert.equal(calls(core, "voice_demo_prepare").length, 0);
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "No call? Try a demo" }).waitFor();
    await noProblems(window);
    await window.context.close();
  }
});

test("leaving the running demo asks Quit demo? first; continuing keeps it, quitting ends it and then acts", async () => {
  const window = await open({ scenarios: scenarios(2) });
  const { page, core } = window;
  await startDemo(page);
  await answered(page, 1);
  await button(page, "Next question").waitFor();

  await button(page, "Open Settings").click();
  const dialog = page.getByRole("alertdialog", { name: "Quit demo?" });
  await dialog.waitFor();
  assert.equal(await dialog.locator(".app-dialog-description").textContent(), "Leaving the demo will stop the current question and audio");
  await page.screenshot({ path: join(resultsDir, "listen-demo-quit.png") });
  await dialog.getByRole("button", { name: "Continue demo" }).click();
  await dialog.waitFor({ state: "detached" });
  await button(page, "Next question").waitFor();

  // Escape is a "Continue demo" too.
  await button(page, "Open Settings").click();
  await dialog.waitFor();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.equal(calls(core, "open_settings_window").length, 0);
  assert.equal(calls(core, "voice_demo_cancel").length, 0);

  await button(page, "Open Settings").click();
  await dialog.getByRole("button", { name: "Quit Demo" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.locator("output", { hasText: "settings" }).waitFor();
  await page.getByRole("button", { name: "No call? Try a demo" }).waitFor();
  const order = demoCommands(core);
  assert.deepEqual(order.slice(order.indexOf("voice_demo_cancel")), ["voice_demo_cancel", "voice_stop", "open_settings_window"]);

  // With no demo running the way out is taken at once.
  await button(page, "New session").click();
  await page.locator("main[data-context-id='ctx-1+']").waitFor();
  assert.equal(await dialog.count(), 0);
  await noProblems(window);
  await window.context.close();
});
