// The note of the Listen screen against a fake core: it follows a streamed answer from the start of
// its question, stops following when the user scrolls, resumes at the scroll-to-bottom button and at
// the next question; and every filed Listen answer has a regenerate button of its own that replaces
// just that answer.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { FakeCore, listenAcceptedSettings } from "./fake-core.mjs";
import { listenSectionSessions, withListen } from "./fake-listen.mjs";
import { openWindow, startHarness, waitFor } from "./harness.mjs";

let harness;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
});

// A note of one Listen section with `count` answered questions.
function listenNote(count) {
  const questions = Array.from({ length: count }, (_, i) => `Question ${i + 1}?`);
  return listenSectionSessions("alpha", questions, (i) => `Answer ${i + 1}, ${"with some words ".repeat(12)}`.trim());
}

// Where the view stands against where following puts it: 20 px above the start of the answer (the
// last bold question of the last section), or the end of the content when that comes first.
const scrollState = (page) =>
  page.evaluate(() => {
    const box = document.querySelector(".workspace-note-scroll");
    const sections = box.querySelectorAll(".workspace-note-capture-session");
    const last = sections[sections.length - 1];
    const questions = last.querySelectorAll(".markdown-strong-paragraph");
    const anchor = questions.length > 1 ? questions[questions.length - 1] : last;
    const end = box.scrollHeight - box.clientHeight;
    const top = box.scrollTop + anchor.getBoundingClientRect().top - box.getBoundingClientRect().top - 20;
    return { scrollTop: box.scrollTop, end, followed: Math.max(0, Math.min(end, top)) };
  });
const near = (a, b) => Math.abs(a - b) < 2;
// A few animation frames: as long as a follow step would need to show.
const frames = (page, n = 10) => page.evaluate((count) => new Promise((resolve) => {
  const next = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => next(left - 1)));
  next(count);
}), n);
const longAnswer = (paragraphs) => Array.from({ length: paragraphs }, (_, i) => `Paragraph ${i + 1} of the streamed answer.`).join("\n\n");

test("the Listen note follows a streamed answer from its question, stops when scrolled, and resumes", async () => {
  const core = new FakeCore({ sessions: listenNote(8), settings: listenAcceptedSettings() });
  const listen = withListen(core);
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.locator(".workspace-toolbar", { hasText: "Alpha" }).waitFor();
  await page.getByRole("button", { name: "Start Voice Assistant" }).click();
  await page.getByRole("timer", { name: "Listen session time remaining" }).waitFor();

  // A question: the view goes down to it, 20 px below the top.
  await listen.status({ phase: "answering", transcript: "What comes next?" });
  await page.locator(".markdown-strong-paragraph", { hasText: "What comes next?" }).waitFor();
  await waitFor(async () => {
    const state = await scrollState(page);
    return state.scrollTop > 0 && near(state.scrollTop, state.followed);
  });

  // Its answer grows past the window: the view stays at the question, never past it.
  await listen.progress(longAnswer(30));
  await page.getByText("Paragraph 30 of the streamed answer.").waitFor();
  await waitFor(async () => {
    const state = await scrollState(page);
    return near(state.scrollTop, state.followed) && state.end - state.scrollTop > 200;
  });

  // The wheel stops following: more text and a scroll-to-bottom later the view is where the user left it.
  await page.locator(".workspace-note-scroll").hover();
  await page.mouse.wheel(0, -300);
  await waitFor(async () => (await scrollState(page)).scrollTop < (await scrollState(page)).followed - 100);
  const left = (await scrollState(page)).scrollTop;
  await listen.progress(longAnswer(40));
  await page.getByText("Paragraph 40 of the streamed answer.").waitFor();
  await frames(page);
  assert.equal((await scrollState(page)).scrollTop, left);

  // The scroll-to-bottom button resumes following, to the end of the content.
  await page.getByRole("button", { name: "Scroll to bottom" }).click();
  await waitFor(async () => {
    const state = await scrollState(page);
    return near(state.scrollTop, state.end);
  });
  await listen.progress(longAnswer(50));
  await page.getByText("Paragraph 50 of the streamed answer.").waitFor();
  await waitFor(async () => {
    const state = await scrollState(page);
    return near(state.scrollTop, state.end);
  });

  // The answer is filed; the user scrolls up; the next question is followed again.
  await listen.answer("answer-1", "What comes next?", longAnswer(50), { projectId: "ctx-alpha" });
  await waitFor(() => listen.acknowledged.includes("answer-1"));
  await listen.status({ phase: "listening", transcript: "" });
  await page.locator(".workspace-note-listening-status", { hasText: "Waiting for a question…" }).waitFor();
  await page.locator(".workspace-note-scroll").hover();
  await page.mouse.wheel(0, -2000);
  await waitFor(async () => (await scrollState(page)).end - (await scrollState(page)).scrollTop > 1000);
  await listen.status({ phase: "answering", transcript: "And after that?" });
  await page.locator(".markdown-strong-paragraph", { hasText: "And after that?" }).waitFor();
  await waitFor(async () => {
    const state = await scrollState(page);
    return near(state.scrollTop, state.followed) && state.end - state.scrollTop < 1000;
  });
  assert.deepEqual(main.problems, []);
  await main.context.close();
});

test("each filed Listen answer has its own regenerate button, which replaces only that answer", async () => {
  const core = new FakeCore({ sessions: listenNote(3) });
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  const blocks = page.locator(".workspace-listen-answer");
  await blocks.nth(2).waitFor();
  const buttons = page.getByRole("button", { name: "Regenerate answer" });
  assert.equal(await buttons.count(), 3);
  const before = core.sessions.sessions[0].text;

  let release;
  const held = new Promise((resolve) => (release = resolve));
  const handler = core.handlers.autopilot_regenerate_answer;
  core.handlers.autopilot_regenerate_answer = async (args) => {
    await held;
    return handler(args);
  };
  core.capture.regenerated = { status: "ok", noteTitle: "", summary: "", analysisSource: null, tasks: [{ question: "x", answer: "A better second answer." }] };
  await blocks.nth(1).locator("xpath=following-sibling::footer[1]").getByRole("button", { name: "Regenerate answer" }).click();
  // While it is made again, that answer is marked and every regenerate button waits.
  await page.locator('.workspace-listen-answer.is-regenerating-answer[data-listen-answer="1"]').waitFor();
  await waitFor(async () => (await page.locator(".workspace-note-regenerate-button:disabled").count()) === 3);
  assert.equal(await page.locator('[aria-busy="true"]').count(), 1);
  release();

  const expected = before.replace(/\*\*Question 2\?\*\*\n\nAnswer 2[^*]*?(?=\n\n\*\*Question 3)/, "**Question 2?**\n\nA better second answer.");
  assert.notEqual(expected, before);
  await waitFor(() => core.sessions.sessions[0].text === expected);
  const asked = core.calls.find((call) => call.command === "autopilot_regenerate_answer").args;
  assert.deepEqual(asked.questions, ["Question 2?"]);
  assert.equal(asked.sessionHistory.at(-1).question, "Question 1?");
  assert.deepEqual(core.sessions.sessions[0].captureSessionQuestions, [["Question 1?", "Question 2?", "Question 3?"]]);
  await blocks.nth(1).filter({ hasText: "A better second answer." }).waitFor();
  await page.locator(".is-regenerating-answer").waitFor({ state: "detached" });
  assert.deepEqual(main.problems, []);
  await main.context.close();
});

test("code streams plain and is highlighted in the worker once its answer is filed, in the same block", async () => {
  const core = new FakeCore({ sessions: listenNote(2), settings: listenAcceptedSettings() });
  const listen = withListen(core);
  const { page, problems } = await openWindow(harness, core, "main");
  await page.locator(".workspace-toolbar", { hasText: "Alpha" }).waitFor();
  await page.getByRole("button", { name: "Start Voice Assistant" }).click();
  await page.getByRole("timer", { name: "Listen session time remaining" }).waitFor();

  const question = "How is a value declared?";
  const answer = "Like this:\n\n```ts\nconst value = compute(1, \"text\"); // a step\n```";
  await listen.status({ phase: "answering", transcript: question });
  await listen.progress(answer, "Alpha");
  const code = page.locator(".workspace-listen-answer", { hasText: question }).locator(".code-block-content code");
  await code.waitFor();
  const coloured = () => code.evaluate((element) => element.querySelectorAll("span[style*='--shiki-light']").length);
  assert.equal(await coloured(), 0);
  await code.evaluate((element) => (element.dataset.streamed = "yes"));

  await listen.answer("code-1", question, answer, { projectId: "ctx-alpha", noteTitle: "Alpha" });
  await waitFor(() => listen.acknowledged.includes("code-1"));
  await listen.status({ phase: "listening", transcript: "" });
  await waitFor(async () => (await coloured()) > 3);
  assert.equal(await code.evaluate((element) => element.dataset.streamed), "yes");
  assert.equal(await code.textContent(), 'const value = compute(1, "text"); // a step');
  assert.ok(page.workers().some((worker) => /highlight-worker/.test(worker.url())), "the code was tokenised in the worker");
  assert.deepEqual(problems, []);
});

test("filed answers out of view are not drawn until they come into view, and keep their place", async () => {
  const core = new FakeCore({ sessions: listenNote(30) });
  const { page, problems, context } = await openWindow(harness, core, "main");
  const items = page.locator(".workspace-listen-answer-item.is-filed");
  await items.nth(29).waitFor({ state: "attached" });
  // Whether the browser draws an answer's content (it skips the content of one out of view).
  const drawn = (index) => items.nth(index).evaluate((item) => item.firstElementChild.checkVisibility({ contentVisibilityAuto: true }));
  await waitFor(async () => (await drawn(0)) && !(await drawn(29)));
  // Still in the page for copying and searching.
  assert.match(await items.nth(29).textContent(), /Answer 30, with some words/);
  const box = page.locator(".workspace-note-scroll");
  await box.evaluate((element) => (element.scrollTop = element.scrollHeight));
  await waitFor(async () => (await drawn(29)) && !(await drawn(0)));
  // Drawn once, an answer keeps the height it had when it goes out of view again.
  const height = () => items.nth(29).evaluate((item) => item.getBoundingClientRect().height);
  const shown = await height();
  await box.evaluate((element) => (element.scrollTop = 0));
  await waitFor(async () => !(await drawn(29)));
  assert.equal(await height(), shown);
  assert.deepEqual(problems, []);
  await context.close();
});
