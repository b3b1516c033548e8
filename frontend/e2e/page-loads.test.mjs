import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, serveDist } from "./browser.mjs";

let server;
let chromium;

before(async () => {
  server = await serveDist();
  chromium = await launchBrowser();
});

after(async () => {
  await chromium?.close();
  await server?.close();
});

for (const [query, view] of [["", "main"], ["?view=settings", "settings"], ["?view=about", "about"]]) {
  test(`the built page renders the ${view} view without console errors`, async () => {
    const page = await chromium.browser.newPage();
    const problems = [];
    page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
    page.on("pageerror", (e) => problems.push(String(e)));
    await page.goto(`${server.origin}/index.html${query}`);
    await page.waitForSelector(`main[data-view="${view}"] h1`);
    assert.equal(await page.textContent("h1"), "Tolvek");
    assert.deepEqual(problems, []);
    await page.close();
  });
}
