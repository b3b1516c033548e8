import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { FakeCore } from "./fake-core.mjs";
import { openWindow, startHarness } from "./harness.mjs";

let harness;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
});

function sessionList(count) {
  const sessions = Array.from({ length: count }, (_, i) => ({
    id: `s${i}`,
    title: `Session ${i + 1}`,
    text: `Notes of session ${i + 1}`,
    updatedAt: new Date(Date.UTC(2026, 11, 1, 9, i)).toISOString(),
    contextId: `ctx-${i}`,
    readOnly: false,
  }));
  return { activeSessionId: "s0", orderInitialized: true, analysisBackfillVersion: 2, seededSessionIds: [], sessions };
}

// Where the parts of the sessions sidebar lie once the workspace is back after a reload.
async function sidebarAfterReload(count) {
  const core = new FakeCore({ sessions: sessionList(count) });
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.waitForSelector(".workspace-session-row.is-active");
  await page.reload();
  await page.waitForSelector(".workspace-session-row.is-active");
  await page.evaluate(() => document.fonts.ready);
  const layout = await page.evaluate(() => {
    const box = (selector) => {
      const b = document.querySelector(selector).getBoundingClientRect();
      return [Math.round(b.top), Math.round(b.height)];
    };
    const list = document.querySelector(".workspace-session-list");
    return {
      parts: {
        titlebar: box(".workspace-sidebar-titlebar"),
        newSession: box(".workspace-sidebar-new-session"),
        heading: box(".workspace-tree-header h2"),
        footer: box(".workspace-sidebar-footer"),
      },
      listTop: Math.round(list.getBoundingClientRect().top),
      listScrolls: list.scrollHeight > list.clientHeight,
      listScrollTop: list.scrollTop,
    };
  });
  assert.deepEqual(main.problems, []);
  await main.context.close();
  return layout;
}

test("a session list longer than the window scrolls inside its box and leaves the sidebar's title bar, button and heading in place", async () => {
  const short = await sidebarAfterReload(3);
  const long = await sidebarAfterReload(60);
  assert.equal(short.listScrolls, false);
  assert.equal(long.listScrolls, true);
  assert.equal(long.listScrollTop, 0);
  assert.deepEqual(long.parts, short.parts);
  // The "Sessions" heading is whole, below the top of the list's box.
  assert.ok(long.parts.heading[0] >= long.listTop, JSON.stringify(long));
});
