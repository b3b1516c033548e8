// What floats over the workspace leaves what is under it usable: a notice keeps the session title and
// the toolbar's buttons clickable (a click at a button's place reaches the button, as a user clicks),
// and the round scroll-to-bottom button of the note covers no line of its text.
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

// A read-only Listen note of many answered questions.
const longAnswers = () =>
  listenSectionSessions(
    "alpha",
    Array.from({ length: 14 }, (_, i) => `Question ${i + 1}: what did the quarterly figures show?`),
    (i) => `Answer ${i + 1}: the figures were read out line by line, and everybody wrote them down exactly as they were said in the call.`,
  );

const oneSession = (text) => ({
  activeSessionId: "alpha",
  sessions: [{ id: "alpha", title: "Alpha", text, updatedAt: "2026-12-01T09:00:00.000Z", contextId: "ctx-alpha", readOnly: false }],
});

// The visible title and toolbar buttons that the element found at their centre is not: what covers
// them, by selector.
function coveredToolbarItems(page) {
  return page.evaluate(() => {
    const items = [...document.querySelectorAll(".workspace-toolbar-title, .workspace-toolbar button")].filter((item) => {
      const box = item.getBoundingClientRect();
      const style = getComputedStyle(item);
      return box.width > 0 && box.height > 0 && style.visibility !== "hidden" && Number(style.opacity) > 0;
    });
    const covered = [];
    for (const item of items) {
      const box = item.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      if (!item.contains(hit)) covered.push(`${item.className || item.tagName} under ${hit?.className || hit?.tagName}`);
    }
    return { count: items.length, covered };
  });
}

async function centre(locator) {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

test("while a notice shows, the title and every toolbar button take their clicks", async () => {
  const core = new FakeCore({ sessions: oneSession("My notes"), settings: listenAcceptedSettings() });
  const listen = withListen(core);
  const { page, problems } = await openWindow(harness, core, "main");
  await page.locator(".workspace-toolbar", { hasText: "Alpha" }).waitFor();

  // Stealth on shows its notice; a click on the toggle at once, where the user sees it, asks to turn
  // it off.
  const activate = page.getByRole("button", { name: "Activate Stealth" });
  const at = await centre(activate);
  await page.mouse.click(at.x, at.y);
  const notice = page.locator(".workspace-mode-toast");
  await notice.filter({ hasText: "Stealth on" }).waitFor();
  const stealthNotice = await coveredToolbarItems(page);
  assert.ok(stealthNotice.count >= 4, `the toolbar shows ${stealthNotice.count} items`);
  assert.deepEqual(stealthNotice.covered, []);
  await page.mouse.click(at.x, at.y);
  const dialog = page.getByRole("alertdialog").filter({ hasText: "Turn off Stealth?" });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Keep Stealth" }).click();
  await dialog.waitFor({ state: "detached" });

  // The silent-audio warning of Listen is long and lasts twelve seconds.
  await page.getByRole("button", { name: "Start Voice Assistant" }).click();
  await page.getByRole("button", { name: "Stop Voice Assistant" }).waitFor();
  await listen.status({ warning: "SYSTEM_AUDIO_SILENT" });
  await notice.filter({ hasText: "No system audio yet" }).waitFor();
  assert.deepEqual((await coveredToolbarItems(page)).covered, []);
  // The title takes its click (a renamable title focuses).
  const title = page.locator(".workspace-toolbar-title");
  const titleAt = await centre(title);
  await page.mouse.click(titleAt.x, titleAt.y);
  await waitFor(() => page.evaluate(() => document.activeElement?.closest(".workspace-toolbar-title") !== null));
  assert.equal(await notice.filter({ hasText: "No system audio yet" }).count(), 1, "the notice was not in the way");
  assert.deepEqual(problems, []);
});

// Lines of the note's text that the visible scroll-to-bottom button overlaps, with the button's box.
function linesUnderButton(page) {
  return page.evaluate(() => {
    const scroll = document.querySelector(".workspace-note-scroll");
    const button = document.querySelector(".workspace-scroll-to-bottom.is-visible");
    if (!button) return null;
    const b = button.getBoundingClientRect();
    const walker = document.createTreeWalker(scroll, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    const under = [];
    let lines = 0;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (button.contains(node) || node.textContent.trim() === "") continue;
      range.selectNodeContents(node);
      for (const r of range.getClientRects()) {
        lines += 1;
        if (r.right > b.left && r.left < b.right && r.bottom > b.top && r.top < b.bottom) under.push(node.textContent.slice(0, 40));
      }
    }
    return { under, lines, button: [b.left, b.top, b.right, b.bottom].map(Math.round) };
  });
}

test("the scroll-to-bottom button covers no line of the note, in a wide and in a narrow window", async () => {
  for (const viewport of [
    { width: 1168, height: 660 },
    { width: 720, height: 560 },
  ]) {
    const core = new FakeCore({ sessions: longAnswers() });
    const { page, context, problems } = await openWindow(harness, core, "main", { viewport });
    const scroll = page.locator(".workspace-note-scroll");
    await scroll.getByText("Answer 14:").waitFor();
    // The user reads further up: text runs along the whole visible bottom and the button shows.
    for (const top of [0, 600]) {
      await scroll.evaluate((element, y) => element.scrollTo({ top: y, behavior: "instant" }), top);
      await page.locator(".workspace-scroll-to-bottom.is-visible").waitFor();
      const found = await waitFor(async () => {
        const seen = await linesUnderButton(page);
        // Once its entrance has settled at full size.
        return seen && (await page.locator(".workspace-scroll-to-bottom").evaluate((e) => getComputedStyle(e).opacity === "1")) ? seen : null;
      });
      assert.ok(found.lines > 20, `${viewport.width} px: only ${found.lines} lines found`);
      assert.deepEqual(found.under, [], `${viewport.width} px at ${top}: the button at ${found.button} covers text`);
    }
    // Where it sits it takes its click, and scrolls a note that was opened (not just written) towards
    // its end.
    const left = (element) => element.scrollHeight - element.clientHeight - element.scrollTop;
    const before = await scroll.evaluate(left);
    await page.locator(".workspace-scroll-to-bottom.is-visible").click();
    await waitFor(async () => (await scroll.evaluate(left)) < before / 2);
    assert.deepEqual(problems, []);
    await context.close();
  }
});
