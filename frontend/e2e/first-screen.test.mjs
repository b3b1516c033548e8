// The workspace's first screen for somebody signed out: the sign-in screen the build rendered is
// drawn, and the window presented with it, before the view's script has loaded; the view's own
// sign-in screen then takes its place with what was typed. Nobody else sees it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { FakeCore } from "./fake-core.mjs";
import { openWindow, startHarness, waitFor } from "./harness.mjs";

let harness;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
});

// Holds the view's start script back until `release` is called.
async function holdViewScript(page) {
  let release;
  const released = new Promise((resolve) => {
    release = resolve;
  });
  await page.route(/\/assets\/start-[^/]+\.js$/, async (route) => {
    await released;
    await route.continue();
  });
  return release;
}

// Counts every drawn first screen the document ever holds, from before the page's script runs.
const countDrawnScreens = (page) =>
  page.addInitScript(() => {
    window.__drawnFirstScreens = 0;
    new MutationObserver((records) => {
      for (const record of records)
        for (const node of record.addedNodes) if (node instanceof HTMLElement && node.classList.contains("first-screen")) window.__drawnFirstScreens += 1;
    }).observe(document, { childList: true, subtree: true });
  });

test("signed out, the window is presented with the drawn sign-in screen, which the view's own takes over with the typed address", async () => {
  const core = new FakeCore({ account: { account: null } });
  let release;
  const main = await openWindow(harness, core, "main", {
    beforeLoad: async (page) => {
      release = await holdViewScript(page);
    },
  });
  const { page } = main;
  const drawn = page.locator(".first-screen");
  await drawn.getByRole("heading", { name: "Welcome to Tolvek" }).waitFor();
  await waitFor(() => core.commands("main").includes("reveal_workspace_window"));
  assert.equal(await page.evaluate(() => document.getElementById("root").querySelector(".sign-in-screen")), null, "the view has not rendered");
  assert.equal(await drawn.getByRole("button", { name: "Send code" }).isDisabled(), true);
  const drawnField = drawn.getByLabel("Email");
  await drawnField.click();
  await page.keyboard.type("ada@exa");
  release();
  await drawn.waitFor({ state: "detached" });
  const field = page.locator("#root").getByLabel("Email");
  assert.equal(await field.inputValue(), "ada@exa");
  assert.equal(await field.evaluate((element) => element === document.activeElement), true);
  await page.keyboard.type("mple.com");
  assert.equal(await field.inputValue(), "ada@example.com");
  await page.getByRole("button", { name: "Send code" }).click();
  await page.getByText("Check your email for a sign-in code").waitFor();
  assert.deepEqual(core.account.otpSent, [{ email: "ada@example.com", locale: "en" }]);
  assert.deepEqual(await main.violations(), []);
  assert.deepEqual(main.problems, []);
  await main.context.close();
});

test("a press in the drawn screen submits nothing there and is carried out once the view's own screen has taken over", async () => {
  for (const { press, done } of [
    {
      press: async (drawn, page) => {
        await drawn.getByLabel("Email").fill("ada@example.com");
        await drawn.getByLabel("Email").press("Enter");
        assert.equal(new URL(page.url()).search, "", "the drawn form was not submitted");
      },
      done: async (page, core) => {
        await page.getByText("Check your email for a sign-in code").waitFor();
        assert.deepEqual(core.account.otpSent, [{ email: "ada@example.com", locale: "en" }]);
      },
    },
    {
      press: (drawn) => drawn.getByRole("button", { name: "Continue with Google" }).click(),
      done: async (page, core) => {
        await page.getByText("Complete sign-in in your browser").waitFor();
        assert.equal(core.account.signInProvider, "google");
      },
    },
  ]) {
    const core = new FakeCore({ account: { account: null } });
    let release;
    const main = await openWindow(harness, core, "main", {
      beforeLoad: async (page) => {
        release = await holdViewScript(page);
      },
    });
    const drawn = main.page.locator(".first-screen");
    await drawn.getByRole("heading", { name: "Welcome to Tolvek" }).waitFor();
    await press(drawn, main.page);
    assert.deepEqual(core.commands("main").filter((c) => c === "account_send_otp" || c === "account_sign_in"), []);
    release();
    await done(main.page, core);
    assert.deepEqual(await main.violations(), []);
    assert.deepEqual(main.problems, []);
    await main.context.close();
  }
});

test("the drawn screen is in the system's language and dark theme", async () => {
  const core = new FakeCore({ locale: "de-DE", account: { account: null } });
  let release;
  const main = await openWindow(harness, core, "main", {
    colorScheme: "dark",
    beforeLoad: async (page) => {
      release = await holdViewScript(page);
    },
  });
  const drawn = main.page.locator(".first-screen");
  await drawn.getByRole("heading", { name: "Willkommen bei Tolvek" }).waitFor();
  assert.equal(await main.page.getAttribute("html", "lang"), "de");
  assert.equal(await drawn.locator(".sign-in-art").getAttribute("data-theme"), "dark");
  release();
  await drawn.waitFor({ state: "detached" });
  await main.page.locator("#root").getByRole("heading", { name: "Willkommen bei Tolvek" }).waitFor();
  assert.deepEqual(await main.violations(), []);
  assert.deepEqual(main.problems, []);
  await main.context.close();
});

for (const { name, options, pending } of [
  { name: "somebody signed in", options: {} },
  { name: "a pending browser sign-in", options: { account: { account: null } }, pending: true },
  { name: "a recorded account deletion", options: { account: { account: null, deletion: { id: "d-1", phase: "auth", error_code: null } } } },
]) {
  test(`no sign-in screen is drawn for ${name}`, async () => {
    const core = new FakeCore(options);
    if (pending) core.account.loginExpiry = Math.floor(Date.now() / 1000) + 300;
    const main = await openWindow(harness, core, "main", { beforeLoad: countDrawnScreens });
    await waitFor(() => core.commands("main").includes("reveal_workspace_window"));
    await main.page.waitForFunction(() => document.getElementById("root").querySelector("main:not(.boot-placeholder)"));
    assert.equal(await main.page.evaluate(() => window.__drawnFirstScreens), 0);
    assert.deepEqual(main.problems, []);
    await main.context.close();
  });
}
