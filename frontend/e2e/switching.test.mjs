import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { FakeCore } from "./fake-core.mjs";
import { openWindow, resultsDir, startHarness, waitFor } from "./harness.mjs";

let harness;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
});

async function choose(page, triggerLabel, optionText, screenshot) {
  await page.getByRole("combobox", { name: triggerLabel }).click();
  const option = page.getByRole("option", { name: optionText, exact: true });
  await option.waitFor();
  if (screenshot) await page.screenshot({ path: join(resultsDir, screenshot) });
  await option.click();
}

test("choosing a language and a theme in Settings relabels and recolours the workspace before the save", async () => {
  const core = new FakeCore({ locale: "en-US" });
  const main = await openWindow(harness, core, "main");
  await main.page.waitForSelector(".workspace-launcher-action");
  const settings = await openWindow(harness, core, "settings", { context: main.context });
  await settings.page.waitForSelector(".settings-row");

  await choose(settings.page, "Application language", "Deutsch", "settings-language-open.png");
  await waitFor(() => main.page.evaluate(() => document.documentElement.lang === "de"));
  assert.equal(await main.page.textContent(".workspace-toolbar-title"), "Neue Sitzung starten");
  assert.equal(await settings.page.getAttribute("html", "lang"), "de");
  // The workspace never saved anything itself: only the Settings window's hook did, once.
  await waitFor(() => core.commands("settings").includes("save_settings_state"));
  assert.deepEqual(
    core.calls.filter((c) => c.command === "save_settings_state").map((c) => [c.window, c.args]),
    [["settings", { patch: { application: { language: "de" } } }]],
  );

  // The appearance is a segmented control: one press chooses.
  await settings.page.getByRole("group", { name: "Darstellung der App" }).getByRole("button", { name: "Dunkel" }).click();
  await waitFor(() => main.page.evaluate(() => document.documentElement.classList.contains("dark")));
  assert.equal(await main.page.getAttribute("html", "data-theme"), "dark");
  assert.equal(await main.page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), "dark");
  await main.page.mouse.move(0, 0);
  await main.page.screenshot({ path: join(resultsDir, "workspace-dark-de.png") });
  await settings.page.screenshot({ path: join(resultsDir, "settings-dark-de.png") });

  await choose(settings.page, "Sprache der App", "日本語");
  await waitFor(() => main.page.evaluate(() => document.documentElement.lang === "ja"));
  await main.page.screenshot({ path: join(resultsDir, "workspace-dark-ja.png") });

  for (const win of [main, settings]) {
    assert.deepEqual(await win.violations(), []);
    assert.deepEqual(win.problems, []);
  }
  await main.context.close();
});

test("under the system settings a window follows the system appearance and the system language", async () => {
  const core = new FakeCore({ locale: "fr-CA" });
  const main = await openWindow(harness, core, "main", { colorScheme: "dark" });
  await main.page.waitForSelector(".workspace-launcher-action");
  assert.equal(await main.page.getAttribute("html", "data-theme"), "dark");
  assert.equal(await main.page.getAttribute("html", "lang"), "fr");
  assert.equal(await main.page.textContent(".workspace-toolbar-title"), "Démarrer une nouvelle session");
  await main.page.emulateMedia({ colorScheme: "light" });
  await waitFor(() => main.page.evaluate(() => document.documentElement.dataset.theme === "light"));
  await core.emit("core", "settings-reset", { ...core.stored(), revision: 5 });
  const panelDuration = () =>
    main.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--ui-panel-duration").trim());
  assert.equal(await panelDuration(), ".28s");
  await main.page.emulateMedia({ reducedMotion: "reduce" });
  assert.equal(await panelDuration(), "0s");
  assert.deepEqual(main.problems, []);
  await main.context.close();
});

test("a console error reaches the core as a scrubbed crash report", async () => {
  const core = new FakeCore();
  const main = await openWindow(harness, core, "main");
  await main.page.waitForSelector(".workspace-launcher-action");
  await waitFor(() => core.commands("main").includes("telemetry_heartbeat"));
  await main.page.evaluate(() => {
    console.error("Could not read /home/alice/private/notes.txt with Bearer abc.def");
  });
  await waitFor(() => core.envelopes.some((e) => e.includes("Could not read")));
  const envelope = core.envelopes.find((e) => e.includes("Could not read"));
  assert.ok(envelope.includes("[Path]"), envelope);
  assert.ok(!envelope.includes("alice"), envelope);
  assert.ok(!envelope.includes("abc.def"), envelope);
  assert.ok(envelope.includes('"installation"'), "the core's user replaces the page's");
  // The page keeps no breadcrumbs of its own: they are all forwarded to the core.
  assert.ok(core.breadcrumbs.some((b) => b.category === "app.lifecycle" && b.message === "Webview initialized"));
  assert.deepEqual(await main.violations(), []);
  await main.context.close();
});

test("the policy check itself notices an inline style attribute", async () => {
  const core = new FakeCore();
  const main = await openWindow(harness, core, "main");
  await main.page.waitForSelector(".workspace-launcher-action");
  await main.page.evaluate(() => {
    const box = document.createElement("div");
    box.innerHTML = '<span style="color: red">x</span>';
    document.body.append(box);
  });
  await waitFor(async () => (await main.violations()).length > 0);
  assert.match((await main.violations())[0], /style-src/);
  await main.context.close();
});
