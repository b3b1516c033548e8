// The capture flow of the workspace against the fake core: the launcher tiles and the global
// shortcuts start captures, the streamed answer shows in the pending block, and the finished
// answer is written into the note and rendered (markdown, code, math, quizzes), hostile markup
// included.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { FakeCore } from "./fake-core.mjs";
import { CommandError } from "./fake-core-errors.mjs";
import { openWindow, resultsDir, startHarness, waitFor } from "./harness.mjs";

let harness;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
});

// The answer JSON as the provider streams it, cut into pieces.
// Clicks a launcher tile until the core is asked for a capture: a click that lands while the page
// still settles the previous capture (its failure notice is already shown) is ignored by design.
async function clickUntilCaptureStarts(page, core, name) {
  const started = () => core.commands().filter((command) => command === "autopilot_capture_content").length;
  const before = started();
  await waitFor(async () => {
    await page.getByRole("button", { name }).click();
    return waitFor(() => started() > before, { timeout: 2000 }).then(
      () => true,
      () => false,
    );
  });
}

function streamOf(result, pieces = 4) {
  const text = JSON.stringify(result);
  const size = Math.ceil(text.length / pieces);
  const messages = [{ text: "", reset: true }];
  for (let at = 0; at < text.length; at += size) messages.push({ text: text.slice(at, at + size), reset: false });
  return messages;
}

const quiz = { options: [{ id: "A", text: "3" }, { id: "B", text: "4" }, { id: "C", text: "5" }], selectedOptionIds: ["B"] };

function richResult() {
  return {
    status: "ok",
    noteTitle: "Arithmetic and code",
    summary: "",
    analysisSource: { provider: "openai", model: "gpt" },
    captureId: "capture-1",
    generationMs: 900,
    ignoredRegionCount: 0,
    tasks: [
      { id: "t1", kind: "quiz", title: "", question: "What is 2 + 2?\nA. 3\nB. 4\nC. 5", answer: "**B** is right: $2+2=4$.", quiz },
      {
        id: "t2",
        kind: "code",
        title: "",
        question: "Reverse a list in Python",
        answer: "Use slicing:\n\n```python\ndef reverse(items):\n    return items[::-1]\n```\n\nSee [the docs](https://docs.python.org/3/) and $$\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}$$",
      },
    ],
  };
}

const noProblems = async (window) => {
  assert.deepEqual(await window.violations(), []);
  assert.deepEqual(window.problems, []);
};

test("the Select Screen Area tile captures, streams the answer into the preview and writes a new note", async () => {
  const core = new FakeCore();
  const result = richResult();
  core.capture.result = result;
  core.capture.stream = streamOf(result);
  core.capture.hold = true;
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.waitForSelector(".workspace-launcher");
  await page.getByRole("button", { name: /Select Screen Area/ }).click();

  // The streamed answer shows before the core has answered.
  const preview = page.locator(".workspace-capture-preview-task");
  await waitFor(async () => (await preview.count()) === 2);
  assert.match(await preview.first().textContent(), /What is 2 \+ 2\?/);
  await page.locator(".workspace-analysis-status-label", { hasText: "Analyzing captured content…" }).waitFor();
  assert.equal(await page.locator(".workspace-launcher-action-main").count(), 0);
  await page.screenshot({ path: join(resultsDir, "capture-streaming.png") });
  const capture = core.calls.find((call) => call.command === "autopilot_capture_content");
  assert.deepEqual(capture.args, { captureMode: "selection", captureWindow: "main" });

  core.releaseAnswer();
  await waitFor(() => core.sessions?.sessions.length === 1);
  const note = core.sessions.sessions[0];
  assert.equal(note.title, "Arithmetic and code");
  assert.equal(note.readOnly, true);
  assert.deepEqual(note.captureSessionKinds, ["select"]);
  assert.deepEqual(note.captureSessionQuizzes, [[quiz]]);
  assert.match(note.text, /^\*\*What is 2 \+ 2\?\*\*\n\n- A\. 3\n- B\. 4\n- C\. 5\n\n\*\*B\*\* is right/);

  // The note renders the answer: quiz with the AI's choice, highlighted code, math, a link.
  await page.locator(".workspace-note-capture-session").waitFor();
  assert.equal(await page.textContent(".workspace-toolbar-title"), "Arithmetic and code");
  const choices = page.locator(".markdown-answer-choices li");
  assert.deepEqual(await choices.allTextContents(), ["A. 3", "B. 4", "C. 5"]);
  assert.equal(await choices.nth(1).getAttribute("class"), "is-ai-selected-choice");
  await page.locator(".code-block .code-block-content span[style]").first().waitFor();
  assert.equal(await page.textContent(".code-block-language"), "Python");
  await page.locator(".markdown-math .katex").first().waitFor();
  await page.locator(".markdown-math.is-display .katex-display").waitFor();
  await page.screenshot({ path: join(resultsDir, "capture-answer.png") });

  // A link opens in the desktop's browser through the core, and the window stays where it is.
  const address = page.url();
  await page.getByRole("link", { name: "the docs" }).click();
  await waitFor(() => core.opened.length === 1);
  assert.deepEqual(core.opened, ["https://docs.python.org/3/"]);
  assert.equal(page.url(), address);
  await noProblems(main);
  await main.context.close();
});

test("the capture shortcuts add sections to the shown note; regeneration replaces a section", async () => {
  const core = new FakeCore({
    sessions: {
      activeSessionId: "alpha",
      orderInitialized: true,
      seededSessionIds: [],
      sessions: [
        {
          id: "alpha",
          title: "Alpha",
          text: "**Earlier question**\nEarlier answer",
          updatedAt: "2026-01-01T10:00:00.000Z",
          contextId: "ctx-alpha",
          readOnly: true,
          captureSessionStarts: [0],
          captureSessionTimestamps: ["2026-01-01T10:00:00.000Z"],
          captureSessionKinds: ["screen"],
          captureSessionSources: [null],
        },
      ],
    },
  });
  const result = { status: "ok", noteTitle: "Next", summary: "", analysisSource: null, tasks: [{ question: "What is HTTP?", answer: "A protocol." }] };
  core.capture.result = result;
  core.capture.stream = [];
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.locator(".workspace-note-capture-session").waitFor();
  await waitFor(() => core.shortcutChannels.has("Alt+Super+C") && core.shortcutChannels.has("Alt+Super+S"));

  await core.pressShortcut("Alt+Super+C");
  await waitFor(() => core.sessions.sessions[0].captureSessionStarts.length === 2);
  const capture = core.calls.filter((call) => call.command === "autopilot_capture_content");
  assert.deepEqual(capture.map((call) => call.args.captureMode), ["screenInstant"]);
  const asked = core.calls.find((call) => call.command === "autopilot_answer_capture").args;
  assert.equal(asked.projectId, "ctx-alpha");
  assert.deepEqual(asked.sessionHistory, [{ question: "Earlier question", answer: "Earlier answer" }]);
  assert.equal(core.sessions.sessions[0].text, "**Earlier question**\nEarlier answer\n\n**What is HTTP?**\n\nA protocol.");
  assert.equal(await page.locator(".workspace-note-capture-session").count(), 2);

  await core.pressShortcut("Alt+Super+S");
  await waitFor(() => core.sessions.sessions[0].captureSessionStarts.length === 3);
  assert.deepEqual(core.sessions.sessions[0].captureSessionKinds, ["screen", "screen", "select"]);

  // Regenerating the first section replaces only its text.
  core.capture.regenerated = { status: "ok", noteTitle: "", summary: "", analysisSource: null, tasks: [{ question: "x", answer: "A better answer" }] };
  await page.locator(".workspace-note-capture-session").first().getByRole("button", { name: "Regenerate answer" }).click();
  await waitFor(() => core.sessions.sessions[0].text.startsWith("**Earlier question**\n\nA better answer\n\n**What is HTTP?**"));
  const regenerate = core.calls.find((call) => call.command === "autopilot_regenerate_answer").args;
  assert.deepEqual(regenerate.questions, ["Earlier question"]);
  assert.deepEqual(regenerate.sessionHistory, []);
  assert.equal(core.sessions.sessions[0].captureSessionStarts[1], "**Earlier question**\n\nA better answer\n\n".length);
  await noProblems(main);
  await main.context.close();
});

test("the footer's Capture and Select buttons start their captures into the shown note", async () => {
  const core = new FakeCore({ sessions: noteInProject("ctx-alpha") });
  core.capture.result = { status: "ok", noteTitle: "", summary: "", analysisSource: null, tasks: [{ question: "What is HTTP?", answer: "A protocol." }] };
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  const footer = page.locator(".workspace-footer");
  await footer.waitFor();
  const modes = () => core.calls.filter((call) => call.command === "autopilot_capture_content").map((call) => call.args.captureMode);
  await footer.getByRole("button", { name: "Capture", exact: true }).click();
  await waitFor(() => core.sessions.sessions[0].captureSessionStarts?.length === 1);
  // The button speaks of what it does, with its shortcut in the tooltip.
  assert.equal(await footer.getByRole("button", { name: "Select", exact: true }).getAttribute("aria-description"), "Analyze selected area");
  await footer.getByRole("button", { name: "Select", exact: true }).hover();
  await page.getByText("Analyze selected area (Alt+Super+S)", { exact: true }).waitFor();
  await footer.getByRole("button", { name: "Select", exact: true }).click();
  await waitFor(() => core.sessions.sessions[0].captureSessionStarts?.length === 2);
  assert.deepEqual(modes(), ["screenInstant", "selection"]);
  await noProblems(main);
  await main.context.close();
});

test("hostile answers run no script and leave the page responsive", async () => {
  const core = new FakeCore();
  const hugeCode = `\`\`\`js\n${"const x = '<script>window.__pwned = 1</script>';\n".repeat(22000)}\`\`\``;
  const hostile = [
    '<script>window.__pwned = 1</script><img src=x onerror="window.__pwned = 2">',
    "[click me](javascript:window.__pwned=3) and <javascript:alert(1)> and [data](data:text/html,<script>x</script>)",
    `$$${"\\frac{1}{".repeat(400)}x${"}".repeat(400)}$$`,
    `$$${"\\frac{1}{".repeat(12)}x${"}".repeat(12)}$$ and $\\href{javascript:alert(1)}{link}$ and $\\htmlId{x}{y}$`,
    hugeCode,
  ].join("\n\n");
  const result = { status: "ok", noteTitle: "<b>title</b>", summary: "", analysisSource: null, tasks: [{ question: "<i onmouseover=alert(1)>Q</i>", answer: hostile }] };
  core.capture.result = result;
  core.capture.stream = streamOf(result, 8);
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.waitForSelector(".workspace-launcher");
  await page.getByRole("button", { name: /Capture Entire Screen/ }).click();
  await waitFor(() => core.sessions?.sessions.length === 1, { timeout: 60000 });
  await page.locator(".workspace-note-capture-session").waitFor();

  // Still responsive: a round trip through the page's event loop comes back at once.
  const started = Date.now();
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  assert.ok(Date.now() - started < 5000);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator(".workspace-note-document script, .workspace-note-document img").count(), 0);
  const links = await page.locator(".markdown-link").evaluateAll((as) => as.map((a) => a.getAttribute("href")));
  assert.deepEqual(links, []);
  assert.match(await page.textContent(".workspace-note-document"), /<script>window.__pwned = 1<\/script>/);
  // KaTeX refuses the link command; nothing it renders is a link.
  await page.locator(".markdown-math .katex").first().waitFor();
  assert.equal(await page.locator(".markdown-math a").count(), 0);
  assert.equal(await page.textContent(".workspace-toolbar-title"), "<b>title</b>");
  await page.screenshot({ path: join(resultsDir, "capture-hostile.png") });
  await page.getByRole("link").first().click({ trial: true }).catch(() => undefined);
  assert.deepEqual(core.opened, []);
  await noProblems(main);
  await main.context.close();
});

test("Escape cancels a running capture; failures show one notice and leave the launcher usable", async () => {
  const core = new FakeCore();
  const result = richResult();
  core.capture.result = result;
  core.capture.stream = streamOf(result).slice(0, 3);
  core.capture.hold = true;
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.waitForSelector(".workspace-launcher");
  await page.getByRole("button", { name: /Capture Entire Screen/ }).click();
  await page.locator(".workspace-note-pending-capture").waitFor();
  await page.keyboard.press("Escape");
  await page.locator(".workspace-launcher").waitFor();
  await waitFor(() => core.commands().includes("autopilot_cancel_analysis"));
  assert.equal(core.sessions?.sessions.length ?? 0, 0);
  assert.equal(await page.locator(".workspace-notice").count(), 0);

  // Leaving the selection overlay is no failure; another capture running is one.
  core.capture.hold = false;
  core.capture.contentError = "Screen capture was cancelled";
  await clickUntilCaptureStarts(page, core, /Select Screen Area/);
  await page.locator(".workspace-launcher").waitFor();
  core.capture.contentError = "CAPTURE_IN_PROGRESS";
  await clickUntilCaptureStarts(page, core, /Select Screen Area/);
  await page.getByText("Another capture is already in progress. Finish or cancel it, then try again.").waitFor();
  assert.equal(core.sessions?.sessions.length ?? 0, 0);

  core.capture.contentError = null;
  core.capture.hold = false;
  core.capture.stream = [];
  await clickUntilCaptureStarts(page, core, /Select Screen Area/);
  await waitFor(() => core.sessions?.sessions.length === 1);
  await noProblems(main);
  await main.context.close();
});

test("in a long note the view follows down to the pending block and stops when the user scrolls", async () => {
  const text = Array.from({ length: 30 }, (_, n) => `**Question ${n}**\nAnswer ${n} with some words to fill the line.`).join("\n\n");
  const core = new FakeCore({
    sessions: {
      activeSessionId: "long",
      orderInitialized: true,
      seededSessionIds: [],
      sessions: [{ id: "long", title: "Long", text, updatedAt: "2026-01-01T10:00:00.000Z", contextId: "ctx", readOnly: false }],
    },
  });
  const result = { status: "ok", noteTitle: "", summary: "", analysisSource: null, tasks: [{ question: "Next?", answer: "Line\n\n".repeat(80) }] };
  core.capture.result = result;
  core.capture.stream = streamOf(result, 6);
  core.capture.hold = true;
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.locator(".workspace-note-document").waitFor();
  await waitFor(() => core.shortcutChannels.has("Alt+Super+C"));
  await core.pressShortcut("Alt+Super+C");
  await page.locator(".workspace-capture-preview-task").waitFor();
  const offset = () =>
    page.evaluate(() => {
      const box = document.querySelector(".workspace-note-scroll");
      const block = document.querySelector(".workspace-note-pending-capture");
      return Math.round(block.getBoundingClientRect().top - box.getBoundingClientRect().top);
    });
  // The pending block ends up 20 px below the top while its long answer grows under it.
  await waitFor(async () => Math.abs((await offset()) - 20) <= 2, { timeout: 5000 }).catch(async () => {
    const state = await page.evaluate(() => {
      const box = document.querySelector(".workspace-note-scroll");
      return { top: box.scrollTop, height: box.scrollHeight, client: box.clientHeight, offsetTop: document.querySelector(".workspace-note-pending-capture").offsetTop, boxOffset: box.offsetTop };
    });
    assert.fail(`offset ${await offset()} ${JSON.stringify(state)}`);
  });
  await page.screenshot({ path: join(resultsDir, "capture-following.png") });

  // The wheel stops the following.
  await page.mouse.move(500, 300);
  await page.mouse.wheel(0, -400);
  const after = await page.evaluate(() => document.querySelector(".workspace-note-scroll").scrollTop);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.ok((await page.evaluate(() => document.querySelector(".workspace-note-scroll").scrollTop)) <= after);
  core.releaseAnswer();
  await waitFor(() => core.sessions.sessions[0].captureSessionStarts?.length === 1);
  await noProblems(main);
  await main.context.close();
});

// A long note, and an answer longer than the view that comes faster than the view can follow it:
// streamed in a few pieces, or written at once without a preview.
for (const streamed of [true, false]) {
  test(`a new answer at the end of a long note is in view once it is written (${streamed ? "streamed" : "not streamed"})`, async () => {
    const text = Array.from({ length: 30 }, (_, n) => `**Question ${n}**\nAnswer ${n} with some words to fill the line.`).join("\n\n");
    const core = new FakeCore({
      sessions: {
        activeSessionId: "long",
        orderInitialized: true,
        seededSessionIds: [],
        sessions: [
          {
            id: "long",
            title: "Long",
            text,
            updatedAt: "2026-01-01T10:00:00.000Z",
            contextId: "ctx",
            readOnly: true,
            captureSessionStarts: [0],
            captureSessionTimestamps: ["2026-01-01T10:00:00.000Z"],
            captureSessionKinds: ["screen"],
            captureSessionSources: [null],
          },
        ],
      },
    });
    const result = { status: "ok", noteTitle: "", summary: "", analysisSource: null, tasks: [{ question: "The new question?", answer: "A line of the new answer.\n\n".repeat(40) }] };
    core.capture.result = result;
    core.capture.stream = streamed ? streamOf(result, 3) : [];
    const main = await openWindow(harness, core, "main");
    const { page } = main;
    await page.locator(".workspace-note-capture-session").waitFor();
    await waitFor(() => core.shortcutChannels.has("Alt+Super+C"));
    await core.pressShortcut("Alt+Super+C");
    await waitFor(() => core.sessions.sessions[0].captureSessionStarts.length === 2);
    await waitFor(async () => (await page.locator(".workspace-note-capture-session").count()) === 2);
    // The new section starts near the top of the note's visible area, as the pending block did.
    const placement = () =>
      page.evaluate(() => {
        const box = document.querySelector(".workspace-note-scroll").getBoundingClientRect();
        const blocks = document.querySelectorAll(".workspace-note-capture-session");
        const block = blocks[blocks.length - 1].getBoundingClientRect();
        return { top: Math.round(block.top - box.top), height: Math.round(box.height) };
      });
    await waitFor(async () => {
      const { top } = await placement();
      return top >= 0 && top <= 40;
    }, { timeout: 5000 }).catch(async () => assert.fail(`the new answer is not in view: ${JSON.stringify(await placement())}`));
    await page.screenshot({ path: join(resultsDir, `capture-answer-in-view-${streamed ? "streamed" : "at-once"}.png`) });
    await noProblems(main);
    await main.context.close();
  });
}

function noteInProject(contextId) {
  return {
    activeSessionId: "alpha",
    orderInitialized: true,
    seededSessionIds: [],
    sessions: [{ id: "alpha", title: "Alpha", text: "", updatedAt: "2026-01-01T10:00:00.000Z", contextId, readOnly: false }],
  };
}

async function typeInstructions(page, text) {
  const field = page.locator(".workspace-context-sidebar .project-context-instructions").last();
  await waitFor(async () => !(await field.isDisabled()));
  await field.fill(text);
}

test("context typed just before a capture is saved and prepared first; later edits are prepared in the background", async () => {
  const core = new FakeCore({ sessions: noteInProject("ctx-alpha") });
  core.capture.result = { status: "ok", noteTitle: "Next", summary: "", analysisSource: null, tasks: [{ question: "What is HTTP?", answer: "A protocol." }] };
  core.capture.stream = [];
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await waitFor(() => core.shortcutChannels.has("Alt+Super+C"));

  // The shortcut comes well inside the autosave delay: the capture still waits for the save.
  await typeInstructions(page, "Answer in one sentence.");
  await core.pressShortcut("Alt+Super+C");
  await waitFor(() => core.commands().includes("autopilot_answer_capture"));
  const order = core.commands();
  const saved = order.indexOf("project_context_set_instructions");
  assert.ok(saved >= 0, "the typed instructions were saved");
  assert.ok(saved < order.indexOf("autopilot_capture_content"), `saved after the capture started: ${order.join(", ")}`);
  assert.equal(core.context.project("ctx-alpha").customInstructions, "Answer in one sentence.");
  // The save prepares the project again, and the answer waits for that preparation.
  const prepared = core.calls.map((call, i) => ({ ...call, i })).filter((call) => call.command === "autopilot_prepare");
  assert.ok(prepared.some((call) => call.i > saved && call.args.projectId === "ctx-alpha"), order.join(", "));
  assert.ok(prepared.some((call) => call.i < order.indexOf("autopilot_answer_capture")));
  await waitFor(() => core.sessions.sessions[0].text.includes("A protocol."));

  // An edit outside a capture prepares the project in the background once it is saved.
  const before = core.commands().filter((command) => command === "autopilot_prepare").length;
  await typeInstructions(page, "Answer in two sentences.");
  await page.locator(".workspace-context-sidebar .project-context-instructions").last().blur();
  await waitFor(() => core.context.project("ctx-alpha").customInstructions === "Answer in two sentences.");
  await waitFor(() => core.commands().filter((command) => command === "autopilot_prepare").length > before);
  await noProblems(main);
  await main.context.close();
});

test("a context save that fails stops the capture before the screen is grabbed", async () => {
  const core = new FakeCore({
    sessions: noteInProject("ctx-beta"),
    handlers: {
      project_context_set_instructions: () => {
        throw new CommandError("The context folder is not writable");
      },
    },
  });
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await waitFor(() => core.shortcutChannels.has("Alt+Super+C"));
  await typeInstructions(page, "Answer briefly.");
  await core.pressShortcut("Alt+Super+C");
  await page.locator(".workspace-mode-toast-message", { hasText: "The context folder is not writable" }).first().waitFor();
  await waitFor(() => main.problems.some((problem) => problem.includes("Could not save the session context before analysis")));
  assert.equal(core.commands().includes("autopilot_capture_content"), false);
  assert.equal(await page.locator(".workspace-note-pending-capture").count(), 0);
  await main.context.close();
});

test("Escape while the screen is still being captured ends the capture before any answer is asked for", async () => {
  const core = new FakeCore();
  core.capture.result = { status: "ok", noteTitle: "Later", summary: "", analysisSource: null, tasks: [{ question: "What is 2 + 2?", answer: "Four." }] };
  core.capture.holdContent = true;
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.waitForSelector(".workspace-launcher");
  await page.getByRole("button", { name: /Capture Entire Screen/ }).click();
  await page.locator(".workspace-note-pending-capture").waitFor();
  await waitFor(() => core.commands().includes("autopilot_capture_content"));
  await page.keyboard.press("Escape");
  await page.locator(".workspace-launcher").waitFor();
  await waitFor(() => core.commands().includes("autopilot_cancel_analysis"));
  // The capture the page gave up on comes back with its text afterwards; nothing is answered for it.
  core.capture.holdContent = false;
  core.releaseContent();
  await clickUntilCaptureStarts(page, core, /Capture Entire Screen/);
  await waitFor(() => core.sessions?.sessions.length === 1);
  assert.equal(core.commands().filter((command) => command === "autopilot_answer_capture").length, 1);
  assert.equal(await page.locator(".workspace-notice").count(), 0);
  await noProblems(main);
  await main.context.close();
});
