import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { FakeCore, defaultSettings } from "./fake-core.mjs";
import { defaultUserId } from "./fake-account.mjs";
import { openWindow, resultsDir, startHarness, waitFor } from "./harness.mjs";

let harness;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
});

// Local times, as the page writes them in the browser's time zone.
function localIso(daysAgo, hours, minutes) {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysAgo, hours, minutes).toISOString();
}

const firstAnswer = "**Answer** The capital of France is Paris.";
const secondAnswer = "Listen answer text";

function storedSessions() {
  return {
    activeSessionId: "alpha",
    orderInitialized: true,
    analysisBackfillVersion: 2,
    seededSessionIds: [],
    sessions: [
      {
        id: "alpha",
        title: "Alpha",
        text: `${firstAnswer}\n\n${secondAnswer}`,
        createdAt: localIso(1, 9, 0),
        updatedAt: localIso(0, 8, 0),
        contextId: "ctx-alpha",
        readOnly: true,
        captureSessionStarts: [0, firstAnswer.length + 2],
        captureSessionTimestamps: [localIso(1, 9, 0), localIso(0, 8, 0)],
        captureSessionDurationsMs: [null, 65000],
        captureSessionKinds: ["select", "listen"],
        captureSessionSources: [null, null],
      },
      { id: "beta", title: "Beta", text: "My own notes", updatedAt: localIso(0, 7, 0), contextId: "ctx-shared", readOnly: false },
      { id: "gamma", title: "   ", text: "", updatedAt: localIso(0, 6, 0), contextId: "ctx-gamma", readOnly: false },
      { id: "other", title: "Someone else's", text: "", updatedAt: localIso(0, 6, 0), contextId: "ctx-x", ownerUserId: "user-2" },
    ],
  };
}

const rowTitles = (page) => page.locator(".workspace-session-row").allTextContents();
const storedOrder = (core) => core.sessions.sessions.map((s) => s.id);

test("sessions are selected, edited, renamed, reordered by dragging and deleted through the core", async () => {
  const core = new FakeCore({ sessions: storedSessions() });
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.waitForSelector(".workspace-session-row");
  // Another account's session stays hidden; a blank title reads as untitled.
  assert.deepEqual(await rowTitles(page), ["Alpha", "Beta", "Untitled session"]);
  assert.equal(await page.textContent(".workspace-toolbar-title"), "Alpha");
  assert.equal(await page.getAttribute('[data-session-id="alpha"]', "class"), "workspace-session-row is-active");

  await page.click('[data-session-id="beta"] .workspace-session-select');
  await waitFor(() => core.sessions.activeSessionId === "beta");
  assert.deepEqual(core.calls.find((c) => c.command === "select_active_session")?.args, { sessionId: "beta" });
  await page.fill(".workspace-note-editor", "My own notes, edited");
  await waitFor(() => core.sessions.sessions[1].text === "My own notes, edited");

  await page.click('[data-session-id="beta"]', { button: "right" });
  await page.getByRole("menuitem", { name: "Rename…" }).click();
  const field = page.getByRole("textbox", { name: "Rename session" });
  assert.equal(await field.inputValue(), "Beta");
  await field.fill("   ");
  assert.equal(await page.getByRole("button", { name: "Rename", exact: true }).isDisabled(), true);
  await field.fill("  Beta two  ");
  await page.screenshot({ path: join(resultsDir, "workspace-rename.png") });
  await field.press("Enter");
  await waitFor(() => core.sessions.sessions[1].title === "Beta two");
  assert.equal(await page.textContent(".workspace-toolbar-title"), "Beta two");

  // Alpha dropped below the last row goes last; the core gets the whole visible order.
  const last = page.locator('[data-session-id="gamma"]');
  const box = await last.boundingBox();
  await page.dragAndDrop('[data-session-id="alpha"]', '[data-session-id="gamma"]', {
    targetPosition: { x: 20, y: box.height - 2 },
  });
  await waitFor(() => storedOrder(core).join() === "beta,gamma,alpha,other");
  const reorder = core.calls.filter((c) => c.command === "apply_sessions_mutations").flatMap((c) => c.args.mutations);
  assert.deepEqual(
    reorder.filter((m) => m.type === "reorderSessions"),
    [{ type: "reorderSessions", sessionIds: ["beta", "gamma", "alpha"] }],
  );
  assert.deepEqual(await rowTitles(page), ["Beta two", "Untitled session", "Alpha"]);

  // Deleting the shown session shows the one that took its place.
  await page.click('[data-session-id="beta"]', { button: "right" });
  await page.getByRole("menuitem", { name: "Delete" }).click();
  const dialog = page.getByRole("alertdialog");
  assert.equal(await dialog.getByRole("heading").textContent(), "Delete this session?");
  assert.match(await dialog.textContent(), /“Beta two” will be permanently removed/);
  await page.screenshot({ path: join(resultsDir, "workspace-delete.png") });
  // The button that deletes for good is drawn in the warning colour, not the inviting primary one.
  const destructive = await page.evaluate(() => {
    const probe = document.createElement("span");
    probe.style.color = "var(--destructive)";
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  });
  assert.equal(await dialog.getByRole("button", { name: "Delete" }).evaluate((button) => getComputedStyle(button).color), destructive);
  await dialog.getByRole("button", { name: "Delete" }).click();
  await waitFor(() => !storedOrder(core).includes("beta"));
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.textContent(".workspace-toolbar-title"), "Untitled Note");
  assert.deepEqual(core.calls.find((c) => c.command === "project_context_discard")?.args, { projectIds: ["ctx-shared"] });
  assert.deepEqual(await rowTitles(page), ["Untitled session", "Alpha"]);

  assert.deepEqual(await main.violations(), []);
  assert.deepEqual(main.problems, []);
  await main.context.close();
});

test("a failed deletion keeps the dialog with the error; New session shows the launcher with a cloned context", async () => {
  const core = new FakeCore({ sessions: storedSessions() });
  const failing = core.handlers.apply_sessions_mutations;
  core.handlers.apply_sessions_mutations = (args, label) => {
    if (args.mutations.some((m) => m.type === "deleteSessions")) throw new Error("Stop Listen before deleting the session");
    return failing(args, label);
  };
  // The page was left with a draft context of its own, which no session uses yet.
  const draftKey = `tolvek.session-context.v1:${defaultUserId}`;
  const beforeLoad = (page) =>
    page.addInitScript((key) => {
      if (!localStorage.getItem(key)) localStorage.setItem(key, "ctx-draft");
    }, draftKey);
  const main = await openWindow(harness, core, "main", { beforeLoad });
  const { page } = main;
  await page.waitForSelector(".workspace-session-row");
  await page.click(".workspace-session-actions");
  await page.getByRole("menuitem", { name: "Delete" }).click();
  const dialog = page.getByRole("alertdialog");
  await dialog.getByRole("button", { name: "Delete" }).click();
  await dialog.getByRole("alert").waitFor();
  assert.equal(await dialog.getByRole("alert").textContent(), "Stop Listen before deleting the session");
  assert.equal(storedOrder(core).length, 4);
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });

  await page.click(".workspace-sidebar-new-session");
  await page.waitForSelector(".workspace-launcher");
  await waitFor(() => core.commands().includes("project_context_clone"));
  const clone = core.calls.find((c) => c.command === "project_context_clone").args;
  assert.equal(clone.sourceProjectId, "ctx-alpha");
  assert.match(clone.targetProjectId, /^session-[0-9a-f-]{36}$/);
  // The new context becomes the shown one once the clone has been answered.
  await waitFor(async () => (await page.evaluate((key) => localStorage.getItem(key), draftKey)) === clone.targetProjectId);
  assert.equal(await page.textContent(".workspace-toolbar-title"), "Start a new session");
  // The tiles' faces are the cards: their buttons draw no face of their own, and shortcuts are key caps.
  const tiles = await page.$$eval(".workspace-launcher-action", (cards) =>
    cards.map((card) => {
      const button = getComputedStyle(card.querySelector("button"));
      return {
        face: [button.backgroundColor, button.borderTopWidth],
        caps: [...card.querySelectorAll(".workspace-launcher-shortcut kbd")].map((k) => [k.textContent, k.getBoundingClientRect().height]),
      };
    }),
  );
  assert.deepEqual(tiles.map((t) => t.face), Array(3).fill(["rgba(0, 0, 0, 0)", "0px"]));
  assert.deepEqual(tiles[0].caps, [["Alt", 20], ["Super", 20], ["V", 20]]);
  // Asked again while the launcher shows, it only draws attention to the tiles.
  await page.click(".workspace-sidebar-new-session");
  assert.equal(core.commands().filter((c) => c === "project_context_clone").length, 1);
  // The source context still has its session, so it is kept; the draft it replaced is discarded.
  await waitFor(() => core.commands().includes("project_context_discard"));
  assert.deepEqual(
    core.calls.filter((c) => c.command === "project_context_discard").map((c) => c.args),
    [{ projectIds: ["ctx-draft"] }],
  );

  // The account menu opens Settings, pins the window and quits.
  const menu = async (name) => {
    await page.getByRole("button", { name: "Account" }).click();
    await page.getByRole("menuitem", { name }).click();
  };
  await menu("Settings…");
  await waitFor(() => core.commands().includes("open_settings_window"));
  await menu("Pin Tolvek");
  await waitFor(() => core.settings.prompter.workspacePinned === true);
  await page.locator('.workspace-mode-toast[data-notice-kind="pin"]').waitFor();
  assert.equal(await page.textContent(".workspace-mode-toast-message"), "Window pinned. Stays on top.");
  await page.getByRole("button", { name: "Account" }).click();
  await page.getByRole("menuitem", { name: "Unpin Tolvek" }).waitFor();
  await page.keyboard.press("Escape");
  await menu("Quit");
  await waitFor(() => core.commands().includes("quit_app"));
  assert.deepEqual(main.problems, []);
  await main.context.close();
});

test("a job description typed on the launcher is what New session starts from after looking at another session, reloads included", async () => {
  const core = new FakeCore({ sessions: storedSessions() });
  const draftKey = `tolvek.session-context.v1:${defaultUserId}`;
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.waitForSelector(".workspace-session-row");
  await page.click(".workspace-sidebar-new-session");
  await page.waitForSelector(".workspace-launcher");
  await waitFor(async () => (await page.evaluate((key) => localStorage.getItem(key), draftKey))?.startsWith("session-"));
  const draft = await page.evaluate((key) => localStorage.getItem(key), draftKey);
  const job = "Backend engineer at Example, on-call twice a month";
  const area = page.locator(".workspace-context-sidebar .job-context-description");
  await area.fill(job);
  await waitFor(() => core.context.projects.get(draft)?.job?.description === job);

  // Shown another session, then (once as it is, once after a reload of the page) asked for a new one.
  for (const reload of [false, true]) {
    await page.click('[data-session-id="beta"] .workspace-session-select');
    await waitFor(() => core.sessions.activeSessionId === "beta");
    if (reload) {
      await page.reload();
      await page.waitForSelector('[data-session-id="beta"].is-active');
    }
    await page.click(".workspace-sidebar-new-session");
    await page.waitForSelector(".workspace-launcher");
    await waitFor(async () => (await area.inputValue()) === job);
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), draftKey), draft, reload ? "after a reload" : "without a reload");
  }
  assert.equal(core.context.projects.get(draft)?.job?.description, job);
  const discarded = core.calls.filter((c) => c.command === "project_context_discard").flatMap((c) => c.args.projectIds);
  assert.equal(discarded.includes(draft), false);
  assert.deepEqual(main.problems, []);
  await main.context.close();
});

test("a note's sections show their times and durations, and copy their text", async () => {
  const core = new FakeCore({ sessions: storedSessions() });
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await main.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: harness.server.origin });
  await page.waitForSelector(".workspace-note-capture-session");
  const sections = page.locator(".workspace-note-capture-session");
  assert.equal(await sections.count(), 2);
  // The answer is rendered as markdown.
  assert.equal(await sections.nth(0).locator(".workspace-note-section-text").textContent(), "Answer The capital of France is Paris.");
  assert.equal(await sections.nth(0).locator(".workspace-note-section-text strong").textContent(), "Answer");
  assert.equal(await sections.nth(0).locator("time").textContent(), "Yesterday, 09:00");
  assert.equal(await sections.nth(1).getAttribute("class"), "workspace-note-capture-session is-listen-session");
  assert.equal(await sections.nth(1).locator(".workspace-note-response-duration").textContent(), "· 1 min 5 sec");
  // Listen sections have no copy button of their own.
  assert.equal(await sections.nth(1).locator(".workspace-note-copy-button").count(), 0);

  const copy = sections.nth(0).locator(".workspace-note-copy-button");
  assert.equal(await copy.getAttribute("aria-label"), "Copy prompter text");
  await copy.click();
  await waitFor(async () => (await copy.getAttribute("aria-label")) === "Copied");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), firstAnswer);
  await page.screenshot({ path: join(resultsDir, "workspace-note.png") });
  await waitFor(async () => (await copy.getAttribute("aria-label")) === "Copy prompter text");

  // An editable note has one copy button for its whole text.
  await page.click('[data-session-id="beta"] .workspace-session-select');
  await page.click(".workspace-note-footer .workspace-note-copy-button");
  await waitFor(async () => (await page.evaluate(() => navigator.clipboard.readText())) === "My own notes");
  assert.deepEqual(main.problems, []);
  await main.context.close();
});

test("pane modes follow the stored widths, and a narrow window folds the context pane away and back", async () => {
  const core = new FakeCore({ sessions: storedSessions() });
  const main = await openWindow(harness, core, "main", { viewport: { width: 1280, height: 660 } });
  const { page } = main;
  await page.waitForSelector(".workspace-session-row");
  const classes = async () => ({
    sidebar: await page.getAttribute(".workspace-sidebar", "class"),
    context: await page.getAttribute(".workspace-context-sidebar", "class"),
  });
  assert.deepEqual(await classes(), { sidebar: "workspace-sidebar is-open", context: "workspace-context-sidebar is-open" });
  assert.equal(await page.getAttribute(".workspace-toolbar", "class"), "workspace-toolbar has-sidebar-open");
  assert.equal(await page.locator(".workspace-toolbar-panel-toggle.is-collapsed").count(), 2);

  const resize = async (width) => {
    core.window.width = width;
    await page.setViewportSize({ width, height: 660 });
    await core.emit("core", "window-resized", { width, height: 660 }, "main");
  };
  await resize(900);
  await waitFor(() => core.settings.prompter.workspaceWidth === 900);
  assert.equal(core.settings.prompter.workspaceContextSidebarOpen, false);
  assert.equal(core.settings.prompter.workspaceSidebarOpen, true);
  await waitFor(async () => (await classes()).context === "workspace-context-sidebar is-overlay");
  await page.screenshot({ path: join(resultsDir, "workspace-collapsed-900.png") });
  await resize(1000);
  await waitFor(() => core.settings.prompter.workspaceWidth === 1000);
  assert.equal(core.settings.prompter.workspaceContextSidebarOpen, false);
  await resize(1020);
  await waitFor(() => core.settings.prompter.workspaceContextSidebarOpen === true);

  // A pane closed by hand stays closed however wide the window gets.
  await page.click(".workspace-context-sidebar-toggle");
  await waitFor(() => core.settings.prompter.workspaceContextSidebarOpen === false);
  await resize(1400);
  await waitFor(() => core.settings.prompter.workspaceWidth === 1400);
  assert.equal(core.settings.prompter.workspaceContextSidebarOpen, false);

  // A maximised window stores only that it is maximised.
  core.window.maximized = true;
  await resize(1600);
  await waitFor(() => core.settings.prompter.workspaceMaximized === true);
  assert.equal(core.settings.prompter.workspaceWidth, 1400);
  assert.deepEqual(main.problems, []);
  await main.context.close();
});

test("both sidebars of a narrow stored window float over the note; dragging the handle stores the width", async () => {
  const settings = defaultSettings();
  settings.prompter.workspaceWidth = 900;
  const sessions = storedSessions();
  sessions.sessions[1].title = "A title far too long to fit into the sessions sidebar of this window";
  const core = new FakeCore({ settings, sessions });
  const main = await openWindow(harness, core, "main", { viewport: { width: 900, height: 660 } });
  const { page } = main;
  await page.waitForSelector(".workspace-session-row");
  // A title that does not fit scrolls to its end after a second of hovering, and returns on leaving.
  const longTitle = page.locator('[data-session-id="beta"] .workspace-session-title-text');
  const shift = () => longTitle.evaluate((element) => new DOMMatrix(getComputedStyle(element).transform).m41);
  await longTitle.hover();
  await waitFor(async () => (await shift()) < -20);
  await page.mouse.move(600, 400);
  await waitFor(async () => (await shift()) === 0);
  assert.equal(await page.getAttribute(".workspace-sidebar", "class"), "workspace-sidebar is-open is-overlay");
  assert.equal(await page.getAttribute(".workspace-context-sidebar", "class"), "workspace-context-sidebar is-open is-overlay");
  assert.equal(await page.locator(".workspace-toolbar-panel-toggle.is-collapsed").count(), 0);
  await page.screenshot({ path: join(resultsDir, "workspace-overlays.png") });

  const handle = await page.locator(".workspace-sidebar-resizer").boundingBox();
  const y = handle.y + handle.height / 2;
  await page.mouse.move(handle.x + handle.width / 2, y);
  await page.mouse.down();
  await page.mouse.move(handle.x + handle.width / 2 + 200, y, { steps: 4 });
  await page.mouse.up();
  await waitFor(() => core.settings.prompter.workspaceSidebarWidth === 320);
  await page.dblclick(".workspace-sidebar-resizer");
  await waitFor(() => core.settings.prompter.workspaceSidebarWidth === 256);
  // The overlay covers the toolbar toggle; the sidebar's own closes it.
  await page.click(".workspace-sidebar-panel-toggle");
  await waitFor(() => core.settings.prompter.workspaceSidebarOpen === false);
  assert.equal(await page.getAttribute(".workspace-sidebar", "aria-hidden"), "true");
  assert.deepEqual(main.problems, []);
  await main.context.close();
});

test("a note typed just before Quit is saved when the core asks the page before it ends", async () => {
  const core = new FakeCore({ sessions: storedSessions() });
  const apply = core.handlers.apply_sessions_mutations;
  let stored = "";
  // A store that takes its time: the page must answer after the save, not after the request.
  core.handlers.apply_sessions_mutations = async (args, label) => {
    await new Promise((resolve) => setTimeout(resolve, 300));
    const state = apply(args, label);
    stored = state.sessions.find((s) => s.id === "beta")?.text ?? "";
    return state;
  };
  let storedAtExit = null;
  core.handlers.quit_app = () => {
    void core.letPagesSaveBeforeExit(["main"]).then(() => (storedAtExit = stored));
    return null;
  };
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.click('[data-session-id="beta"] .workspace-session-select');
  await page.fill(".workspace-note-editor", "the last words");
  await page.getByRole("button", { name: "Account" }).click();
  await page.getByRole("menuitem", { name: "Quit" }).click();
  await waitFor(() => storedAtExit !== null);
  assert.equal(storedAtExit, "the last words");
  assert.deepEqual(main.problems, []);
  await main.context.close();
});
