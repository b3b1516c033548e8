// Opens windows of the built page under the production policy with a fake core behind them, and
// collects every console error, page error and policy violation.
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { launchBrowser, serveDist } from "./browser.mjs";
import { productionPolicy } from "./policy.mjs";

export const resultsDir = join(import.meta.dirname, "..", "test-results");

// `dir` serves another build than the one under test by default (a build with analytics configured).
export async function startHarness({ dir } = {}) {
  const server = await serveDist({ page: await productionPolicy(dir), ...(dir ? { dir } : {}) });
  const chromium = await launchBrowser();
  await mkdir(resultsDir, { recursive: true });
  return {
    server,
    chromium,
    async close() {
      await chromium.close();
      await server.close();
    },
  };
}

const queries = { main: "", settings: "?view=settings", about: "?view=about" };

// A window of the given label in its own browser context (a fresh profile, so storage never leaks
// between tests); `context` shares one between windows of the same test; `beforeLoad` acts on the
// page before it loads (installs a fake clock, say).
export async function openWindow(harness, core, label, { context, colorScheme = "light", viewport, query, beforeLoad } = {}) {
  const ctx =
    context ??
    (await harness.chromium.browser.newContext({
      colorScheme,
      viewport: viewport ?? (label === "main" ? { width: 1168, height: 660 } : { width: 634, height: 620 }),
    }));
  const page = await ctx.newPage();
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "assert") problems.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error}`));
  await core.attach(page, label);
  if (beforeLoad) await beforeLoad(page);
  await page.goto(`${harness.server.origin}/index.html${query ?? queries[label]}`);
  const violations = () => page.evaluate(() => [...(window.__tolvekFakeBridge?.violations ?? [])]);
  return { page, context: ctx, problems, violations };
}

export async function waitFor(check, { timeout = 30000, interval = 25 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error("Timed out waiting for a condition");
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}
