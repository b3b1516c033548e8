// The Listen demo in the workspace against the fake core's demo (fake-demo.mjs): the trigger on the
// launcher's Listen tile, the preparing view, each question's recording played before the core hears
// it, the answers filed into one demo section of the note, "Next question", the footer's "Quit Demo",
// the end of the demo after its last question, and "Quit demo?" before Settings, another session or
// a capture shortcut.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { FakeCore } from "./fake-core.mjs";
import { FakeDemo, scenarios } from "./fake-demo.mjs";
import { openWindow, resultsDir, startHarness, waitFor } from "./harness.mjs";

let harness;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
});

const earlier = { id: "earlier", title: "Earlier session", text: "My own notes", updatedAt: "2026-01-05T09:00:00.000Z", contextId: "ctx-earlier", readOnly: false };
const sessionsWith = (list) => ({ activeSessionId: null, orderInitialized: true, analysisBackfillVersion: 2, seededSessionIds: [], sessions: list });

const calls = (core, command) => core.calls.filter((call) => call.command === command);
const button = (page, name) => page.getByRole("button", { name, exact: true });
const footer = (page) => page.locator("footer.workspace-footer");
const toolbar = (page) => page.locator(".workspace-toolbar");
const demoSection = (page) => page.locator(".workspace-note-capture-session.is-listen-session");
const storedDemo = (core) => core.sessions.sessions.find((session) => session.captureSessionKinds?.includes("listen_demo"));

async function open({ demo: options = {}, sessions = [] } = {}) {
  const core = new FakeCore({ sessions: sessionsWith(sessions) });
  const demo = new FakeDemo(options).attach(core);
  const window = await openWindow(harness, core, "main");
  await window.page.locator(".workspace-launcher").waitFor();
  // Every recording that played to its end, counted in the page: the element itself goes once the
  // demo is over.
  await window.page.evaluate(() => {
    window.demoRecordingsEnded = 0;
    document.addEventListener("ended", (event) => event.target.matches("audio.listen-demo-audio") && (window.demoRecordingsEnded += 1), true);
  });
  return { core, demo, ...window };
}

async function startDemo(page) {
  await page.locator(".workspace-launcher-listen .workspace-launcher-listen-footer").getByRole("button", { name: "No call? Try a demo" }).click();
}

// The question's recording played to its end in the page before the core was asked to hear it, and
// its answer was filed and released to the core.
async function questionAnswered(page, core, demo, n) {
  await waitFor(() => calls(core, "voice_demo_play").length === n);
  assert.deepEqual(calls(core, "voice_demo_play")[n - 1].args, { sessionId: `listen-${n}` });
  assert.equal(await page.evaluate(() => window.demoRecordingsEnded), n);
  await waitFor(() => demo.acknowledged.includes(`answer-listen-${n}`));
}

// The recording that ended is the element still there once its answer moved the note: it was not
// mounted again (which, while it played, would cut it off).
const recordingEnded = (page) => page.locator("audio.listen-demo-audio").evaluate((element) => element.ended);

test("the demo runs in the workspace: prepared, played, answered into one demo section, Next question, and Quit Demo", async () => {
  const window = await open({ demo: { holdPrepare: true } });
  const { page, core, demo, problems } = window;
  await startDemo(page);

  // Preparing: the demo's own view, title and footer; no launcher; the disclosure is not asked.
  await page.getByRole("status").filter({ hasText: "Preparing a demo based on your context…" }).waitFor();
  await page.locator(".workspace-note-scroll[data-status-mode=listen] .workspace-note-mode.is-listen", { hasText: "Listen Demo" }).waitFor();
  await toolbar(page).getByText("Listen Demo").waitFor();
  assert.equal(await page.locator(".workspace-launcher").count(), 0);
  assert.deepEqual(await footer(page).getByRole("button").allTextContents(), ["Quit Demo"]);
  await waitFor(() => calls(core, "voice_demo_prepare").length === 1);
  const contextId = calls(core, "voice_demo_prepare")[0].args.projectId;
  assert.ok(contextId);
  demo.releasePrepare();

  // The first question: a Listen run of its own with no session, its recording, its answer.
  await questionAnswered(page, core, demo, 1);
  assert.deepEqual(calls(core, "voice_start")[0].args, { owner: calls(core, "voice_demo_catalog")[0].args.owner, projectId: contextId, sessionHistory: [], demoScenarioId: "scenario-1" });
  assert.equal(await page.getByRole("alertdialog").count(), 0);
  await button(page, "Next question").waitFor();
  const first = storedDemo(core);
  assert.deepEqual(first.captureSessionKinds, ["listen_demo"]);
  assert.equal(first.contextId, contextId);
  await demoSection(page).filter({ hasText: "Demo question 1?" }).filter({ hasText: "The answer to scenario-1." }).waitFor();
  await demoSection(page).locator(".workspace-note-mode", { hasText: "Listen Demo" }).first().waitFor();
  assert.equal(await recordingEnded(page), true);
  // The demo section's footer (time, duration) is left out while the demo runs.
  assert.equal(await demoSection(page).locator(".workspace-note-response-meta time").count(), 0);
  assert.deepEqual(await footer(page).getByRole("button").allTextContents(), ["Quit Demo"]);

  // Next question: the second answer joins the same demo section of the same session.
  await button(page, "Next question").click();
  await questionAnswered(page, core, demo, 2);
  assert.equal(calls(core, "voice_start")[1].args.demoScenarioId, "scenario-2");
  await demoSection(page).filter({ hasText: "The answer to scenario-2." }).waitFor();
  assert.equal(await recordingEnded(page), true);
  const second = storedDemo(core);
  assert.equal(second.id, first.id);
  assert.deepEqual(second.captureSessionKinds, ["listen_demo"]);
  assert.match(second.text, /Demo question 1\?[\s\S]*The answer to scenario-1\.[\s\S]*Demo question 2\?[\s\S]*The answer to scenario-2\./);
  assert.equal(core.sessions.sessions.length, 1);
  await button(page, "Next question").waitFor();
  await page.screenshot({ path: join(resultsDir, "listen-demo-workspace.png") });

  // The footer's Quit Demo ends the demo at once, without asking: the core drops the demo first,
  // then Listen stops; the demo's session stays shown with the normal footer.
  const before = core.commands().length;
  await footer(page).getByRole("button", { name: "Quit Demo" }).click();
  await footer(page).getByRole("button", { name: "Start Voice Assistant" }).waitFor();
  assert.equal(await page.getByRole("alertdialog").count(), 0);
  await waitFor(() => core.commands().slice(before).includes("voice_stop"));
  const after = core.commands().slice(before).filter((command) => command.startsWith("voice_"));
  assert.deepEqual(after.slice(0, 2), ["voice_demo_cancel", "voice_stop"]);
  assert.deepEqual(await footer(page).locator(".workspace-footer-mode").allTextContents(), ["Listen", "Capture", "Select"]);
  assert.equal(await button(page, "Next question").count(), 0);
  assert.equal(await page.locator(".listen-demo-audio").count(), 0);
  await demoSection(page).filter({ hasText: "The answer to scenario-2." }).waitFor();
  // The section's footer is back once the demo no longer runs.
  await demoSection(page).locator(".workspace-note-response-meta time").first().waitFor();
  assert.equal(calls(core, "voice_start").length, 2);
  assert.deepEqual(problems, []);
  await window.context.close();
});

test("after its last question the demo is over: no demo controls, and the footer offers Listen, Capture and Select again", async () => {
  const window = await open({ demo: { scenarios: scenarios(1) } });
  const { page, core, demo, problems } = window;
  await startDemo(page);
  await questionAnswered(page, core, demo, 1);
  await footer(page).getByRole("button", { name: "Start Voice Assistant" }).waitFor();
  assert.deepEqual(await footer(page).locator(".workspace-footer-mode").allTextContents(), ["Listen", "Capture", "Select"]);
  assert.equal(await button(page, "Next question").count(), 0);
  await demoSection(page).filter({ hasText: "The answer to scenario-1." }).waitFor();
  assert.equal(calls(core, "voice_demo_cancel").length, 0);
  assert.deepEqual(problems, []);
  await window.context.close();
});

// Each way out asks while the demo runs: Continue demo leaves the demo as it was; Quit Demo ends
// it and then goes on with the action.
const waysOut = [
  {
    name: "opening Settings",
    act: async (page) => {
      await page.locator(".workspace-account-trigger").click();
      await page.getByRole("menuitem", { name: "Settings" }).click();
    },
    done: async (page, core) => {
      await waitFor(() => calls(core, "open_settings_window").length === 1);
    },
    untouched: (core) => calls(core, "open_settings_window").length === 0,
  },
  {
    name: "choosing another session",
    act: (page) => page.click('[data-session-id="earlier"] .workspace-session-select'),
    done: async (page, core) => {
      await page.locator(".workspace-note-editor").filter({ hasText: "My own notes" }).waitFor();
      await toolbar(page).getByText("Earlier session").waitFor();
      await waitFor(() => core.sessions.activeSessionId === "earlier");
    },
    untouched: (core) => core.sessions.activeSessionId !== "earlier",
  },
  {
    name: "the capture shortcut",
    act: async (page, core) => {
      await waitFor(() => core.shortcutChannels?.has?.("Alt+Super+C"));
      await core.pressShortcut("Alt+Super+C");
    },
    done: async (page, core) => {
      await waitFor(() => calls(core, "autopilot_capture_content").length === 1);
    },
    untouched: (core) => calls(core, "autopilot_capture_content").length === 0,
  },
];

for (const way of waysOut) {
  test(`${way.name} during the demo asks "Quit demo?" first`, async () => {
    const window = await open({ sessions: [earlier] });
    const { page, core, demo, problems } = window;
    await startDemo(page);
    await questionAnswered(page, core, demo, 1);
    await button(page, "Next question").waitFor();
    const dialog = page.getByRole("alertdialog", { name: "Quit demo?" });

    await way.act(page, core);
    await dialog.getByText("Leaving the demo will stop the current question and audio").waitFor();
    await dialog.getByRole("button", { name: "Continue demo" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.ok(way.untouched(core));
    assert.equal(calls(core, "voice_demo_cancel").length, 0);
    await button(page, "Next question").waitFor();
    assert.deepEqual(await footer(page).getByRole("button").allTextContents(), ["Quit Demo"]);

    await way.act(page, core);
    await dialog.getByRole("button", { name: "Quit Demo" }).click();
    await dialog.waitFor({ state: "detached" });
    await way.done(page, core);
    assert.equal(calls(core, "voice_demo_cancel").length, 1);
    await footer(page).getByRole("button", { name: "Start Voice Assistant" }).waitFor();
    assert.equal(await button(page, "Next question").count(), 0);
    assert.deepEqual(problems, []);
    await window.context.close();
  });
}
