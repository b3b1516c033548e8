// The analytics client under the production policy: built with a key, it loads without breaking the
// policy, captures nothing by itself and sends only allowed events with allowed properties.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { gunzipSync } from "node:zlib";
import { FakeCore } from "./fake-core.mjs";
import { defaultUserId } from "./fake-account.mjs";
import { openWindow, startHarness, waitFor } from "./harness.mjs";

const run = promisify(execFile);
let outDir;
let harness;

before(async () => {
  outDir = await mkdtemp(join(tmpdir(), "tolvek-analytics-build-"));
  // Vite refuses a second build of the project while one runs; this one writes a folder of its own,
  // and may run beside the build of the other test files' page (dist.mjs).
  await run("npx", ["vite", "build", "--logLevel", "error", "--bypass-lock"], {
    cwd: join(import.meta.dirname, ".."),
    env: {
      ...process.env,
      TOLVEK_FRONTEND_OUT: outDir,
      VITE_TOLVEK_ANALYTICS_KEY: `phc_${"T3st".repeat(11)}`,
      VITE_TOLVEK_ANALYTICS_HOST: "https://eu.i.posthog.com",
    },
    timeout: 240_000,
  });
  harness = await startHarness({ dir: outDir });
});

after(async () => {
  await harness?.close();
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

function decode(request) {
  const body = request.postDataBuffer();
  if (!body) return [];
  let text;
  try {
    text = gunzipSync(body).toString("utf8");
  } catch {
    text = body.toString("utf8");
  }
  if (text.startsWith("data=")) text = Buffer.from(decodeURIComponent(text.slice(5)), "base64").toString("utf8");
  const parsed = JSON.parse(text);
  return Array.isArray(parsed) ? parsed : parsed.batch ?? [parsed];
}

test("analytics events leave only from the allow-list, with the base properties and nothing captured automatically", async () => {
  const core = new FakeCore();
  // The analytics client drops events from user agents that look like bots, as headless Chromium's
  // does; the desktop web view's does not.
  const context = await harness.chromium.browser.newContext({
    viewport: { width: 1168, height: 660 },
    userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15",
  });
  // Driven browsers say navigator.webdriver, which the client also takes for a bot.
  await context.addInitScript(() => Object.defineProperty(Navigator.prototype, "webdriver", { get: () => false }));
  const requests = [];
  const events = [];
  await context.route("https://eu.i.posthog.com/**", async (route) => {
    const request = route.request();
    requests.push(`${request.method()} ${new URL(request.url()).pathname}`);
    if (request.method() === "POST") events.push(...decode(request));
    await route.fulfill({ status: 200, contentType: "application/json", body: "{}" });
  });
  const main = await openWindow(harness, core, "main", { context });
  await main.page.waitForSelector(".workspace-launcher-action");
  await main.page.click(".workspace-launcher-action.is-select");
  // The tile starts a capture, which records its start; the click itself is not recorded.
  const seen = (name) => events.some((e) => e.event === name);
  await waitFor(() => seen("window_presented") && seen("mode_operation"), { timeout: 30_000 }).catch(() => {
    assert.fail(`no window_presented or mode_operation event; requests: ${requests.join(", ")}; problems: ${main.problems.join("; ")}`);
  });
  const names = events.map((e) => e.event).sort();
  // The signed-in user is the analytics identity.
  assert.deepEqual(names, ["$identify", "app_installed", "mode_operation", "window_opened", "window_presented"]);
  assert.equal(events.find((e) => e.event === "$identify").properties.distinct_id, `tolvek:${defaultUserId}`);
  assert.deepEqual(
    [events.find((e) => e.event === "mode_operation").properties].map(({ mode, phase }) => ({ mode, phase })),
    [{ mode: "select", phase: "started" }],
  );
  const opened = events.find((e) => e.event === "window_opened");
  assert.equal(opened.properties.window, "main");
  assert.equal(opened.properties.platform, "linux");
  assert.equal(opened.properties.surface, "desktop");
  assert.equal(opened.properties.app_version, "0.3.17");
  assert.equal(opened.properties.$current_url, undefined);
  assert.equal(opened.properties.$referrer, undefined);
  assert.ok(requests.every((r) => !r.endsWith(".js")), requests.join(", "));
  assert.deepEqual(await main.violations(), []);
  assert.deepEqual(main.problems, []);
  await context.close();
});
