// Page benchmark: the main thread while listening. The built page runs against the fake core in
// Chromium; a Listen session gets audio levels at the core's rate (one every 33 ms) while the core
// streams long answers (a piece every 50 ms, the most it sends) into a note that already holds many
// answers, and files each answer when it is complete. A trace of the session gives the main
// thread's busy share: the time of all its top-level tasks over the session's length (goal: at most
// 15 %), with the share its thread actually ran (less on a machine that keeps it waiting for a
// core) and where the time went (script, style, layout, paint, the rest). A PerformanceObserver
// records every long task (a task over 50 ms) besides; their count and the longest are printed. Usage: npm run bench:listen [-- --questions N] [-- --trace] (default 4 questions);
// --no-levels sends no audio levels and --no-shimmer asks the page for reduced motion (no status
// sweep), to tell the streamed answers' share from the level meter's and the shimmer's;
// --trace records the browser's trace and says what ran in each long task, and for each step (a
// question that starts, an answer filed) the main thread's busiest tasks by the time its thread ran,
// which a loaded machine changes much less than their wall time.
import { FakeCore, listenAcceptedSettings } from "../e2e/fake-core.mjs";
import { listenSectionSessions, withListen } from "../e2e/fake-listen.mjs";
import { openWindow, startHarness, waitFor } from "../e2e/harness.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 && args[at + 1] ? Number(args[at + 1]) : fallback;
};
const questions = option("questions", 4);
const tracing = args.includes("--trace");
const sendLevels = !args.includes("--no-levels");
const shimmer = !args.includes("--no-shimmer");
const levelEveryMs = 33;
const pieceEveryMs = 50;
const charsPerPiece = 60;

// An answer of paragraphs, a list and a code block, about 6000 characters.
function answerText(n) {
  const parts = [];
  for (let i = 1; i <= 12; i += 1) {
    parts.push(`Point ${i} of answer ${n}: the reason is explained with **some bold words**, \`inline code\` and a link to [the docs](https://example.com/${i}). ${"More words follow here. ".repeat(8)}`);
    if (i % 4 === 0) parts.push(Array.from({ length: 5 }, (_, k) => `- item ${k + 1} of list ${i / 4}, with a few words`).join("\n"));
    if (i === 6) parts.push("```ts\n" + Array.from({ length: 14 }, (_, k) => `const value${k} = compute(${k}, "text ${k}"); // step ${k}`).join("\n") + "\n```");
  }
  return parts.join("\n\n");
}

function noteWithAnswers(count) {
  const asked = Array.from({ length: count }, (_, i) => `Earlier question ${i + 1}?`);
  return listenSectionSessions("bench", asked, (i) => answerText(100 + i).slice(0, 1500));
}

function recordLongTasks(page) {
  return page.addInitScript(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: "longtask", buffered: true });
  });
}

// What the page's main thread did in each task over 50 ms of a trace: the task's wall time, the
// time its thread ran (a task the system kept waiting for a core shows much less), and the events
// inside it by their own time.
// `sampled`, a CPU profile on the trace's clock, adds the scripts' functions by their own time.
function traceBreakdown(trace, sampled) {
  const events = JSON.parse(trace.toString()).traceEvents ?? [];
  const threadName = new Map(events.filter((e) => e.ph === "M" && e.name === "thread_name").map((e) => [`${e.pid}:${e.tid}`, e.args.name]));
  const main = (e) => threadName.get(`${e.pid}:${e.tid}`) === "CrRendererMain";
  const complete = events.filter((e) => e.ph === "X" && main(e)).sort((x, y) => x.ts - y.ts);
  const lines = [];
  for (const task of complete.filter((e) => e.name === "RunTask" && e.dur > 50000)) {
    lines.push(`${(task.dur / 1000).toFixed(0)} ms task (thread ran ${((task.tdur ?? 0) / 1000).toFixed(0)} ms): ${taskContents(complete, task)}`);
    if (sampled) lines.push(`    scripts: ${sampledFunctions(sampled, task.ts, task.ts + task.dur).join("; ")}`);
  }
  return lines;
}

// The time each event ran itself: its duration less that of the events directly inside it;
// `inside` is in time order.
function ownTimes(inside) {
  const own = new Map();
  const stack = [];
  for (const event of inside) {
    while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= event.ts) stack.pop();
    const parent = stack.at(-1);
    if (parent) own.set(parent, (own.get(parent) ?? parent.dur) - event.dur);
    if (!own.has(event)) own.set(event, event.dur);
    stack.push(event);
  }
  return own;
}

// The events inside a task of the main thread by their own time.
function taskContents(complete, task, count = 6) {
  const end = task.ts + task.dur;
  const own = ownTimes(complete.filter((e) => e !== task && e.ts >= task.ts && e.ts + (e.dur ?? 0) <= end));
  const byName = new Map();
  for (const [event, time] of own) {
    const name = event.name === "FunctionCall" || event.name === "EvaluateScript" ? `${event.name} ${(event.args?.data?.url ?? "").split("/").pop()}:${event.args?.data?.functionName ?? ""}` : event.name;
    byName.set(name, (byName.get(name) ?? 0) + time);
  }
  const top = [...byName.entries()].sort((x, y) => y[1] - x[1]).slice(0, count);
  return top.map(([name, us]) => `${name} ${(us / 1000).toFixed(0)} ms`).join("; ");
}

// For each step of the session, marked in the page (performance.mark), the three tasks of the
// main thread in the 600 ms after it (and before the next step) whose thread ran longest, and what
// ran in the busiest.
function stepBreakdown(trace, steps) {
  const events = JSON.parse(trace.toString()).traceEvents ?? [];
  const threadName = new Map(events.filter((e) => e.ph === "M" && e.name === "thread_name").map((e) => [`${e.pid}:${e.tid}`, e.args.name]));
  const main = (e) => threadName.get(`${e.pid}:${e.tid}`) === "CrRendererMain";
  const complete = events.filter((e) => e.ph === "X" && main(e)).sort((x, y) => x.ts - y.ts);
  const tasks = complete.filter((e) => e.name === "RunTask");
  const lines = [];
  const markedAt = (step) => events.find((e) => e.name === step && e.ph !== "M")?.ts;
  for (const [index, step] of steps.slice(0, -1).entries()) {
    const at = markedAt(step);
    if (at === undefined) continue;
    const until = Math.min(at + 600000, markedAt(steps[index + 1]) ?? Infinity);
    const busiest = tasks.filter((t) => t.ts >= at && t.ts < until).sort((x, y) => (y.tdur ?? 0) - (x.tdur ?? 0)).slice(0, 3);
    if (busiest.length === 0) continue;
    const ran = busiest.map((t) => `${((t.tdur ?? 0) / 1000).toFixed(0)}/${(t.dur / 1000).toFixed(0)}`).join(", ");
    lines.push(`${step}: busiest tasks (thread ran/wall ms) ${ran}; the first: ${taskContents(complete, busiest[0], 5)}`);
  }
  return lines;
}

// The main thread's busy share between two marks of the page: the top-level tasks of the
// renderer's main thread (a task inside another counts once, with the outer one), clipped to the
// session, over the session's length; and where that time went, by the own time of the events
// inside those tasks, in the groups the browser's own profiler uses.
const busyGroups = [
  ["script", /^(FunctionCall|EvaluateScript|v8\.|V8\.|TimerFire|FireAnimationFrame|EventDispatch|RunMicrotasks|MinorGC|MajorGC|BlinkGC|ThreadState::|GCEvent|XHR|ResourceReceiv|ParseHTML|CompileScript|CompileCode|CacheScript|FunctionCallback)/],
  ["style", /^(UpdateLayoutTree|RecalculateStyles|ScheduleStyleRecalculation|ParseAuthorStyleSheet)/],
  ["layout", /^(Layout|UpdateLayerTree|InvalidateLayout|IntersectionObserver|ResizeObserver|HitTest)/],
  ["paint", /^(Paint|PrePaint|Layerize|CompositeLayers|UpdateLayer|Commit|PaintImage|PaintSetup|RasterTask|Decode|ImageDecode|BeginMainThreadFrame|Animation|UpdateAnimations)/],
];

function mainThreadBusy(trace, fromMark, toMark) {
  const events = JSON.parse(trace.toString()).traceEvents ?? [];
  const threadName = new Map(events.filter((e) => e.ph === "M" && e.name === "thread_name").map((e) => [`${e.pid}:${e.tid}`, e.args.name]));
  const markedAt = (name) => events.find((e) => e.name === name && e.ph !== "M")?.ts;
  const from = markedAt(fromMark);
  const to = markedAt(toMark);
  if (from === undefined || to === undefined || to <= from) return null;
  // The page's renderer: the one whose main thread has the marks.
  const marker = events.find((e) => e.name === fromMark && e.ph !== "M");
  const main = (e) => e.pid === marker.pid && threadName.get(`${e.pid}:${e.tid}`) === "CrRendererMain";
  const complete = events.filter((e) => e.ph === "X" && main(e) && e.dur !== undefined).sort((x, y) => x.ts - y.ts || y.dur - x.dur);
  const topLevel = [];
  for (const event of complete) {
    if (event.name !== "RunTask" && event.name !== "ThreadControllerImpl::RunTask") continue;
    const outer = topLevel.at(-1);
    if (outer && event.ts < outer.ts + outer.dur) continue;
    if (event.ts + event.dur <= from || event.ts >= to) continue;
    topLevel.push(event);
  }
  let busy = 0;
  let ran = 0;
  const groups = new Map([...busyGroups.map(([name]) => [name, 0]), ["other", 0]]);
  const names = new Map();
  let next = 0;
  for (const task of topLevel) {
    const start = Math.max(task.ts, from);
    const end = Math.min(task.ts + task.dur, to);
    busy += end - start;
    ran += (task.tdur ?? 0) * ((end - start) / task.dur);
    // Tasks do not overlap and both lists are in time order: one pass over the events.
    while (next < complete.length && complete[next].ts < task.ts) next += 1;
    const inside = [];
    for (; next < complete.length && complete[next].ts < task.ts + task.dur; next += 1)
      if (complete[next].ts + complete[next].dur <= task.ts + task.dur) inside.push(complete[next]);
    const own = ownTimes(inside);
    // The task's share inside the session, spread over its events in proportion.
    const clip = (end - start) / task.dur;
    for (const [event, time] of own) {
      const group = busyGroups.find(([, pattern]) => pattern.test(event.name))?.[0] ?? "other";
      groups.set(group, groups.get(group) + time * clip);
      names.set(event.name, (names.get(event.name) ?? 0) + time * clip);
    }
  }
  const top = [...names.entries()].sort((x, y) => y[1] - x[1]).slice(0, 8);
  return { share: busy / (to - from), busyMs: busy / 1000, ranShare: ran / (to - from), sessionMs: (to - from) / 1000, tasks: topLevel.length, groups, top };
}

function sampledFunctions(sampled, from, to, count = 10) {
  const nodes = new Map(sampled.nodes.map((node) => [node.id, node]));
  const parents = new Map();
  for (const node of sampled.nodes) for (const child of node.children ?? []) parents.set(child, node.id);
  const own = new Map();
  let at = sampled.startTime;
  sampled.samples.forEach((id, i) => {
    at += sampled.timeDeltas[i];
    if (at < from || at > to) return;
    // The innermost frame of the page's own code: the time of the browser's functions it called counts for it.
    let node = nodes.get(id);
    while (node && !/\/assets\//.test(node.callFrame.url) && parents.has(node.id)) node = nodes.get(parents.get(node.id));
    const frame = node.callFrame;
    const name = `${frame.functionName || "(anonymous)"}@${frame.url.split("/").pop().replace(/-[\w-]{8}\.js$/, "")}:${frame.lineNumber + 1}`;
    own.set(name, (own.get(name) ?? 0) + (sampled.timeDeltas[i + 1] ?? 0));
  });
  return [...own.entries()].sort((a, b) => b[1] - a[1]).slice(0, count).map(([name, us]) => `${name} ${(us / 1000).toFixed(0)} ms`);
}

const settings = listenAcceptedSettings();
const harness = await startHarness();
let failed = false;
try {
  const core = new FakeCore({ sessions: noteWithAnswers(20), settings });
  const listen = withListen(core);
  const { page, problems } = await openWindow(harness, core, "main", { beforeLoad: recordLongTasks });
  if (!shimmer) await page.emulateMedia({ reducedMotion: "reduce" });
  await page.locator(".workspace-listen-answer").first().waitFor();
  await page.getByRole("button", { name: "Start Voice Assistant" }).click();
  await page.getByRole("timer").waitFor();
  // The main thread's busy time over the session, from the browser's own counters.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const metrics = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  // The trace is always taken: the busy share comes from its tasks. --trace adds the scripts'
  // execution events and a CPU profile.
  const categories = ["toplevel", "devtools.timeline", "blink.user_timing"];
  await harness.chromium.browser.startTracing(page, { categories: tracing ? [...categories, "v8.execute"] : categories });
  if (tracing) {
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 250 });
    await cdp.send("Profiler.start");
  }
  const before = await metrics();
  const startedAt = await page.evaluate(() => (performance.mark("session start"), performance.now()));
  const wallStart = Date.now();

  let levels = 0;
  let levelsRunning = sendLevels;
  const levelLoop = (async () => {
    let next = Date.now();
    while (levelsRunning) {
      levels += 1;
      await listen.level(0.05 + 0.4 * Math.abs(Math.sin(levels / 7)));
      next += levelEveryMs;
      await new Promise((resolve) => setTimeout(resolve, Math.max(0, next - Date.now())));
    }
  })();

  let pieces = 0;
  const marks = [];
  const mark = async (what) => {
    const at = await page.evaluate((name) => (performance.mark(name), performance.now()), what);
    marks.push({ what, at: at - startedAt });
  };
  for (let q = 1; q <= questions; q += 1) {
    const question = `Benchmark question ${q}: why does it work?`;
    await mark(`question ${q}`);
    await listen.status({ phase: "answering", transcript: question });
    const full = answerText(q);
    let next = Date.now();
    for (let end = charsPerPiece; ; end += charsPerPiece) {
      pieces += 1;
      await listen.progress(full.slice(0, Math.min(end, full.length)), "Bench");
      if (end >= full.length) break;
      next += pieceEveryMs;
      await new Promise((resolve) => setTimeout(resolve, Math.max(0, next - Date.now())));
    }
    await mark(`answer ${q}`);
    await listen.answer(`bench-${q}`, question, full, { projectId: "ctx-bench", noteTitle: "Bench" });
    await waitFor(() => listen.acknowledged.includes(`bench-${q}`), { timeout: 60000 });
    await listen.status({ phase: "listening", transcript: "" });
  }
  levelsRunning = false;
  await levelLoop;
  await mark("end");
  const seconds = (Date.now() - wallStart) / 1000;
  // Tasks still running at the end are reported once they have ended.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 200))));
  const tasks = (await page.evaluate(() => window.__longTasks)).filter((task) => task.start >= startedAt);
  const after = await metrics();
  const sampled = tracing ? (await cdp.send("Profiler.stop")).profile : null;
  const trace = await harness.chromium.browser.stopTracing();
  const busy = (name) => ((after[name] - before[name]) * 1000).toFixed(0);
  const longest = tasks.reduce((max, task) => Math.max(max, task.duration), 0);
  const total = tasks.reduce((sum, task) => sum + task.duration, 0);
  const shownAnswers = await page.locator(".workspace-listen-answer").count();
  const without = [sendLevels ? "" : "audio levels", shimmer ? "" : "the status sweep (reduced motion)"].filter(Boolean);
  console.log(`listen session${without.length ? ` without ${without.join(" and ")}` : ""}: ${seconds.toFixed(1)} s, ${questions} answers of ${answerText(1).length} characters streamed in ${pieces} pieces, ${levels} audio levels (${(levels / seconds).toFixed(1)}/s), ${shownAnswers} answers in the note`);
  console.log(`main thread: tasks ${busy("TaskDuration")} ms, script ${busy("ScriptDuration")} ms, layout ${busy("LayoutDuration")} ms, style ${busy("RecalcStyleDuration")} ms`);
  const share = mainThreadBusy(trace, "session start", "end");
  if (!share) throw new Error("the trace holds no main-thread tasks between the session's marks");
  const ms = (us) => (us / 1000).toFixed(0);
  console.log(`main thread busy: ${(share.share * 100).toFixed(1)} % of the session, goal at most 15 % (${share.busyMs.toFixed(0)} ms of ${share.sessionMs.toFixed(0)} ms in ${share.tasks} tasks; its thread ran ${(share.ranShare * 100).toFixed(1)} %): ${[...share.groups].map(([group, us]) => `${group} ${ms(us)} ms`).join(", ")}`);
  console.log(`  most time in: ${share.top.map(([name, us]) => `${name} ${ms(us)} ms`).join("; ")}`);
  console.log(`long tasks over 50 ms: ${tasks.length}; longest ${longest.toFixed(0)} ms; total ${total.toFixed(0)} ms`);
  if (tasks.length > 0) {
    // Each long task with the step of the session it fell in.
    const during = (at) => marks.filter((m) => m.at <= at).at(-1)?.what ?? "start";
    console.log(`long tasks: ${tasks.map((task) => `${task.duration.toFixed(0)} ms at ${((task.start - startedAt) / 1000).toFixed(1)} s (${during(task.start - startedAt)})`).join(", ")}`);
    if (tracing) for (const line of traceBreakdown(trace, sampled)) console.log(`  ${line}`);
  }
  if (sampled) console.log(`  scripts over the session: ${sampledFunctions(sampled, sampled.startTime, sampled.endTime, 25).join("; ")}`);
  if (tracing) for (const line of stepBreakdown(trace, marks.map((m) => m.what))) console.log(`  ${line}`);
  if (problems.length > 0) {
    failed = true;
    console.error(`page problems: ${problems.join("; ")}`);
  }
} catch (error) {
  failed = true;
  console.error(`bench:listen failed: ${error?.stack ?? error}`);
} finally {
  await harness.close();
}
process.exit(failed ? 1 : 0);
