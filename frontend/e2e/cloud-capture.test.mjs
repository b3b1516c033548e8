// Captures on the platform route against the fake core: the capture runs as a cloud action of the
// signed-in user with its progress, the answer becomes a note named after the action, every way a
// cloud action can end shows what it means, an answer left running is recovered by the next
// capture of its project, and a session that ended asks the user to sign in.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { CommandError, FakeCore } from "./fake-core.mjs";
import { defaultUserId } from "./fake-account.mjs";
import { openWindow, startHarness, waitFor } from "./harness.mjs";

let harness;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
});

const result = (question = "What is 2 + 2?", answer = "4") => ({
  status: "ok",
  noteTitle: "Arithmetic",
  summary: "",
  tasks: [{ id: "t1", kind: "general", title: "", question, answer }],
});
const source = { provider: "openai", model: "gpt-5" };

function cloudCore(cloud = {}) {
  const core = new FakeCore({ account: { cloud } });
  core.capture.status = { cloudConfigured: true, apiKeyConfigured: false, supportedOutputLanguages: null };
  return core;
}

const pendingRecords = (page) =>
  page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("tolvek.cloud-operation.v1:")));

async function clickUntilCaptureStarts(page, core) {
  const started = () => core.commands().filter((command) => command === "autopilot_capture_content").length;
  const before = started();
  await waitFor(async () => {
    await page.getByRole("button", { name: /Select Screen Area/ }).click();
    return waitFor(() => started() > before, { timeout: 2000 }).then(
      () => true,
      () => false,
    );
  });
}

const noProblems = async (window) => {
  assert.deepEqual(await window.violations(), []);
  assert.deepEqual(window.problems, []);
};

test("a cloud capture waits for a slot, streams, and writes its answer into a note named after the action, then settles the record", async () => {
  const text = JSON.stringify(result());
  const core = cloudCore({
    snapshot: { status: "completed", result: result(), source, error_code: null },
    stream: [
      { type: "waiting", waiting: true },
      { type: "delta", text: "", reset: true },
      { type: "delta", text: text.slice(0, 60), reset: false },
    ],
    hold: true,
  });
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.getByRole("button", { name: /Select Screen Area/ }).click();
  await page.getByText("Waiting to start…").waitFor();
  const [request] = core.account.cloud.started;
  assert.deepEqual(request, { id: request.id, kind: "screen", session_id: null, text: "Request text of capture-1" });
  const start = core.calls.find((call) => call.command === "cloud_action_start");
  assert.equal(start.args.owner, defaultUserId);
  const { projectId } = core.calls.find((call) => call.command === "autopilot_cloud_input").args;
  assert.deepEqual(await pendingRecords(page), [`tolvek.cloud-operation.v1:${JSON.stringify([defaultUserId, JSON.stringify([projectId, "capture-1"])])}`]);
  core.account.releaseAction();
  await waitFor(() => core.sessions?.sessions.length === 1);
  const note = core.sessions.sessions[0];
  assert.equal(note.id, request.id);
  assert.deepEqual(note.cloudActionIds, [request.id]);
  assert.equal(note.ownerUserId, defaultUserId);
  assert.equal(note.text, "**What is 2 + 2?**\n\n4");
  await page.locator(".workspace-note-scroll").getByText("What is 2 + 2?").waitFor();
  const result_ = core.calls.find((call) => call.command === "autopilot_cloud_result");
  assert.equal(result_.args.captureId, "capture-1");
  assert.equal(typeof result_.args.generationMs, "number");
  assert.deepEqual(result_.args.source, source);
  await waitFor(async () => (await pendingRecords(page)).length === 0);
  await noProblems(main);
});

test("every ending of a cloud action shows what it means; a failure without a code is a failure, not a cancellation", async () => {
  const core = cloudCore();
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  const cases = [
    [{ status: "failed", result: null, source: null, error_code: null }, "AI returned an invalid response. Please try again"],
    [{ status: "interrupted", result: null, source: null, error_code: null }, "AI returned an invalid response. Please try again"],
    [{ status: "failed", result: null, source: null, error_code: "RATE_LIMITED" }, "Too many attempts. Please wait before trying again."],
    [{ status: "completed", result: result(), source: null, error_code: null }, "Cloud AI is temporarily unavailable. Please try again later."],
    [{ status: "completed", result: { nonsense: true }, source, error_code: null }, "AI returned an invalid response. Please try again"],
  ];
  for (const [snapshot, message] of cases) {
    core.account.cloud.snapshot = snapshot;
    await clickUntilCaptureStarts(page, core);
    await page.getByText(message).first().waitFor();
    await waitFor(async () => (await pendingRecords(page)).length === 0);
    await waitFor(async () => (await page.locator(".workspace-mode-toast").count()) === 0, { timeout: 10000 });
  }
  assert.equal(core.sessions?.sessions.length ?? 0, 0);
  await noProblems(main);
});

test("a start the platform refuses leaves no record; a start that may have run keeps it for recovery", async () => {
  const core = cloudCore({ startError: { code: "ACTION_QUEUE_FULL", rejected: true } });
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await clickUntilCaptureStarts(page, core);
  await page.getByText("Too many attempts. Please wait before trying again.").waitFor();
  assert.deepEqual(await pendingRecords(page), []);
  core.account.cloud.startError = { code: "NETWORK_UNAVAILABLE", rejected: false };
  await waitFor(async () => (await page.locator(".workspace-mode-toast").count()) === 0, { timeout: 10000 });
  await clickUntilCaptureStarts(page, core);
  await page.getByText("Unable to connect. Check your internet connection.").waitFor();
  assert.equal((await pendingRecords(page)).length, 1);
});

test("Escape cancels a running cloud capture through the platform, without a notice", async () => {
  const core = cloudCore({ snapshot: { status: "completed", result: result(), source, error_code: null }, hold: true });
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.getByRole("button", { name: /Select Screen Area/ }).click();
  await waitFor(() => core.account.cloud.started.length === 1);
  await page.keyboard.press("Escape");
  await waitFor(() => core.account.cloud.cancelled.length === 1);
  await page.locator(".workspace-launcher").waitFor();
  await waitFor(async () => (await pendingRecords(page)).length === 0);
  assert.equal(await page.locator(".workspace-mode-toast").count(), 0);
  assert.equal(core.sessions?.sessions.length ?? 0, 0);
  await noProblems(main);
});

test("Escape while the screen is still being captured asks the platform nothing, also when the capture comes back", async () => {
  const core = cloudCore({ snapshot: { status: "completed", result: result(), source, error_code: null } });
  core.capture.holdContent = true;
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.getByRole("button", { name: /Capture Entire Screen/ }).click();
  await waitFor(() => core.commands().includes("autopilot_capture_content"));
  await page.keyboard.press("Escape");
  await page.locator(".workspace-launcher").waitFor();
  await waitFor(() => core.commands().includes("autopilot_cancel_analysis"));
  core.capture.holdContent = false;
  core.releaseContent();
  // The capture the page gave up on is answered by nobody: the next one is the only cloud action.
  await clickUntilCaptureStarts(page, core);
  await waitFor(() => core.sessions?.sessions.length === 1);
  assert.equal(core.account.cloud.started.length, 1);
  assert.equal(core.commands().filter((command) => command === "autopilot_cloud_input").length, 1);
  assert.equal(await page.locator(".workspace-mode-toast").count(), 0);
  await noProblems(main);
});

test("a capture whose text is blank asks the platform nothing", async () => {
  const core = cloudCore({ snapshot: { status: "completed", result: result(), source, error_code: null } });
  core.capture.content = { ...core.capture.content, recognizedText: "   " };
  const { page } = await openWindow(harness, core, "main");
  await page.getByRole("button", { name: /Select Screen Area/ }).click();
  await page.getByText("No suitable content for analysis was found").waitFor();
  assert.equal(core.account.cloud.started.length, 0);
  assert.equal(core.commands().includes("autopilot_cloud_input"), false);
});

test("an action still running when its stream ends stays pending, and the next capture of the project files its answer", async () => {
  const core = cloudCore({ snapshot: { status: "running", result: null, source: null, error_code: null } });
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await clickUntilCaptureStarts(page, core);
  await page.getByText("The result is not confirmed yet. Try the action again to check its status.").waitFor();
  assert.equal((await pendingRecords(page)).length, 1);
  const first = core.account.cloud.started[0].id;
  // Meanwhile the platform finished the first action.
  Object.assign(core.account.cloud.actions.get(first), { status: "completed", result: result("Earlier?", "Yes"), source });
  core.capture.content = { ...core.capture.content, captureId: "capture-2" };
  core.account.cloud.snapshot = { status: "completed", result: result("Later?", "No"), source, error_code: null };
  await waitFor(async () => (await page.locator(".workspace-mode-toast").count()) === 0, { timeout: 10000 });
  await clickUntilCaptureStarts(page, core);
  await waitFor(() => core.sessions?.sessions.some((s) => s.cloudActionIds?.includes(first)));
  await waitFor(() => core.account.cloud.started.length === 2);
  const second = core.account.cloud.started[1].id;
  await waitFor(() => core.sessions.sessions.some((s) => s.cloudActionIds?.includes(second)));
  const texts = core.sessions.sessions.map((s) => s.text).join("\n");
  assert.ok(texts.includes("**Earlier?**\n\nYes") && texts.includes("**Later?**\n\nNo"), texts);
  await waitFor(async () => (await pendingRecords(page)).length === 0);
  await noProblems(main);
});

// A capture started on the launcher and cut before its answer was filed: the answer is recovered
// after a reload, into a new session of the launcher's draft, while the launcher is still shown.
async function launcherAnswerRecoveredAfterReload(core, job) {
  const draftKey = `tolvek.session-context.v1:${defaultUserId}`;
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.waitForSelector(".workspace-launcher");
  const draft = await page.evaluate((key) => localStorage.getItem(key), draftKey);
  const area = page.locator(".workspace-context-sidebar .job-context-description");
  await area.fill(job);
  await waitFor(() => core.context.projects.get(draft)?.job?.description === job);
  await clickUntilCaptureStarts(page, core);
  await page.getByText("The result is not confirmed yet. Try the action again to check its status.").waitFor();
  const action = core.account.cloud.started[0].id;
  Object.assign(core.account.cloud.actions.get(action), { status: "completed", result: result("Capital of France?", "Paris"), source });
  await page.reload();
  await waitFor(() => core.sessions?.sessions.some((s) => s.cloudActionIds?.includes(action)));
  const session = core.sessions.sessions.find((s) => s.cloudActionIds?.includes(action));
  assert.equal(session.contextId, draft);
  const launcherDraft = () => page.evaluate((key) => localStorage.getItem(key), draftKey);
  return { main, page, area, session, launcherDraft };
}

test("an answer from the launcher recovered after a reload takes the launcher's draft into its new session; the launcher keeps what it showed in a context of its own", async () => {
  const core = cloudCore({ snapshot: { status: "running", result: null, source: null, error_code: null } });
  const job = "Backend engineer at Example";
  const { main, page, area, session, launcherDraft } = await launcherAnswerRecoveredAfterReload(core, job);
  await waitFor(async () => (await launcherDraft()) !== session.contextId);
  const draft = await launcherDraft();
  await page.locator(".workspace-launcher").waitFor();
  await waitFor(async () => (await area.inputValue()) === job);
  const typed = "Data engineer at Elsewhere";
  await area.fill(typed);
  await waitFor(() => core.context.projects.get(draft)?.job?.description === typed);
  assert.equal(core.context.projects.get(session.contextId)?.job?.description, job);
  await waitFor(async () => (await pendingRecords(page)).length === 0);
  await noProblems(main);
});

test("when the launcher's draft cannot be copied, the recovered answer's session is shown rather than sharing the launcher's context unseen", async () => {
  const core = cloudCore({ snapshot: { status: "running", result: null, source: null, error_code: null } });
  core.handlers.project_context_clone = () => {
    throw new CommandError("The context folder is not writable");
  };
  const { main, page, session } = await launcherAnswerRecoveredAfterReload(core, "Backend engineer at Example");
  await page.locator(".workspace-note-scroll").getByText("Capital of France?").waitFor();
  assert.equal(await page.locator(".workspace-launcher").count(), 0);
  await waitFor(() => core.sessions.activeSessionId === session.id);
  assert.ok(main.problems.every((problem) => problem.includes("Could not give the launcher a draft of its own")), main.problems.join("\n"));
});

test("a capture that finds the session ended asks for sign-in, and continues once the dialog has a signed-in user", async () => {
  const core = cloudCore({ snapshot: { status: "completed", result: result(), source, error_code: null } });
  // The platform no longer knows the stored session, while the account itself can still be read.
  core.handlers.account_session = () => {
    throw new CommandError("AUTH_REQUIRED");
  };
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.locator(".workspace-launcher").waitFor();
  const cachedReads = core.commands().filter((c) => c === "account_cached").length;
  await page.getByRole("button", { name: /Select Screen Area/ }).click();
  await waitFor(() => core.sessions?.sessions.length === 1);
  assert.equal(core.commands().filter((c) => c === "account_cached").length, cachedReads + 1, "the sign-in dialog read the account for itself");
  assert.equal(core.sessions.sessions[0].ownerUserId, defaultUserId);
  await noProblems(main);
});

test("regeneration on the platform route replaces the section; asking again while its action runs reads that action", async () => {
  const core = cloudCore({ snapshot: { status: "completed", result: result("x", "A better answer"), source, error_code: null } });
  core.sessions = {
    activeSessionId: "alpha",
    orderInitialized: true,
    analysisBackfillVersion: 1,
    seededSessionIds: [],
    sessions: [
      {
        id: "alpha",
        title: "Alpha",
        text: "**Earlier question**\nEarlier answer",
        createdAt: "2026-01-01T10:00:00.000Z",
        updatedAt: "2026-01-01T10:00:00.000Z",
        contextId: "ctx-alpha",
        readOnly: true,
        revision: 1,
        captureSessionStarts: [0],
        captureSessionTimestamps: ["2026-01-01T10:00:00.000Z"],
        captureSessionKinds: ["screen"],
        captureSessionSources: [null],
      },
    ],
  };
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  const regenerate = page.locator(".workspace-note-capture-session").first().getByRole("button", { name: "Regenerate answer" });
  await regenerate.click();
  await waitFor(() => core.sessions.sessions[0].text === "**Earlier question**\n\nA better answer");
  const [first] = core.account.cloud.started;
  assert.equal(first.text, "Answer again: Earlier question");
  assert.deepEqual(core.sessions.sessions[0].cloudActionIds, [first.id]);
  await waitFor(async () => (await pendingRecords(page)).length === 0);

  core.account.cloud.snapshot = { status: "running", result: null, source: null, error_code: null };
  await waitFor(async () => !(await regenerate.isDisabled()));
  await regenerate.click();
  await page.getByText("The result is not confirmed yet. Try the action again to check its status.").waitFor();
  assert.deepEqual(await pendingRecords(page), [`tolvek.cloud-operation.v1:${JSON.stringify([defaultUserId, JSON.stringify(["regenerate", "alpha", 0])])}`]);
  const second = core.account.cloud.started[1].id;
  Object.assign(core.account.cloud.actions.get(second), { status: "completed", result: result("x", "The best answer"), source });
  await waitFor(async () => !(await regenerate.isDisabled()));
  await regenerate.click();
  await waitFor(() => core.sessions.sessions[0].text === "**Earlier question**\n\nThe best answer");
  assert.equal(core.account.cloud.started.length, 2, "the pending action was read, not started again");
  assert.deepEqual(core.sessions.sessions[0].cloudActionIds, [first.id, second]);
  await waitFor(async () => (await pendingRecords(page)).length === 0);
  await noProblems(main);
});

test("dismissing the sign-in dialog of a cloud capture ends it quietly", async () => {
  const core = cloudCore({ snapshot: { status: "completed", result: result(), source, error_code: null } });
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.locator(".workspace-launcher").waitFor();
  // The stored session is gone: nobody can be found signed in any more.
  core.handlers.account_session = () => {
    throw new CommandError("AUTH_REQUIRED");
  };
  core.account.meError = "AUTH_REQUIRED";
  await page.getByRole("button", { name: /Select Screen Area/ }).click();
  const dialog = page.getByRole("dialog", { name: "Account" });
  await dialog.getByRole("button", { name: "Continue with Google" }).waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await waitFor(async () => (await page.getByRole("dialog").count()) === 0);
  await waitFor(async () => !(await page.getByRole("button", { name: /Select Screen Area/ }).isDisabled()));
  assert.equal(await page.locator(".workspace-mode-toast").count(), 0);
  assert.equal(core.account.cloud.started.length, 0);
  assert.equal(core.commands().includes("autopilot_capture_content"), false);
});
