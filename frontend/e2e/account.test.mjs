// The account gate of the main window and the Settings account pane against the fake core:
// sign-in by e-mail code and through the browser, sign-out, a switch of account, the deletion
// screens, offline history and the update-required screen.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { CommandError, FakeCore } from "./fake-core.mjs";
import { accountRecord, defaultUserId } from "./fake-account.mjs";
import { openWindow, startHarness, waitFor } from "./harness.mjs";

let harness;

before(async () => {
  harness = await startHarness();
});

after(async () => {
  await harness?.close();
});

const noProblems = async (window) => {
  assert.deepEqual(await window.violations(), []);
  assert.deepEqual(window.problems, []);
};

const signedOut = (options = {}) => new FakeCore({ account: { account: null, ...options } });
const heading = (page, name) => page.getByRole("heading", { name }).waitFor();

test("an e-mail code signs in: the code is sent, a wrong code is refused, a pasted code signs in and the window may be resized again", async () => {
  const core = signedOut();
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await heading(page, "Welcome to Tolvek");
  await waitFor(() => core.window.resizable === false && core.window.maximizable === false);
  assert.equal(core.account.menuAuthenticated, false);
  const send = page.getByRole("button", { name: "Send code" });
  assert.equal(await send.isDisabled(), true);
  await page.getByLabel("Email").fill("  ada@example.com ");
  await send.click();
  await page.getByText("Check your email for a sign-in code").waitFor();
  assert.deepEqual(core.account.otpSent, [{ email: "ada@example.com", locale: "en" }]);
  assert.equal(await page.getByLabel("Email").isDisabled(), true);
  const signIn = page.getByRole("button", { name: "Sign in", exact: true });
  await page.getByLabel("Verification code 3").fill("7");
  assert.equal(await signIn.isDisabled(), true, "one digit in the third slot is not a code");
  await page.getByLabel("Verification code 1").fill("111111");
  await signIn.click();
  await page.getByText("Sign-in failed. Check the code or try again.").waitFor();
  await page.getByLabel("Verification code 2").fill("123456");
  assert.equal(await page.getByLabel("Verification code 6").inputValue(), "6");
  await signIn.click();
  await page.locator(".workspace-launcher").waitFor();
  await waitFor(() => core.window.resizable === true && core.window.maximizable === true);
  await waitFor(() => core.account.menuAuthenticated === true);
  await page.getByRole("button", { name: "ada@example.com" }).waitFor();
  await noProblems(main);
});

test("Use another email leaves the code step and keeps the address", async () => {
  const core = signedOut();
  const { page } = await openWindow(harness, core, "main");
  await page.getByLabel("Email").fill("ada@example.com");
  await page.getByRole("button", { name: "Send code" }).click();
  await page.getByLabel("Verification code 1").fill("12");
  await page.getByRole("button", { name: "Use another email" }).click();
  assert.equal(await page.getByLabel("Email").inputValue(), "ada@example.com");
  assert.equal(await page.getByLabel("Verification code 1").count(), 0);
  await page.getByRole("button", { name: "Send code" }).click();
  await page.getByLabel("Verification code 1").waitFor();
  assert.equal(await page.getByLabel("Verification code 1").inputValue(), "");
});

test("a browser sign-in waits for the browser, can be cancelled, shows a failed attempt, and opens the workspace once the core signs in", async () => {
  const core = signedOut();
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.getByRole("button", { name: "Continue with Google" }).click();
  await page.getByText("Complete sign-in in your browser").waitFor();
  assert.equal(core.account.signInProvider, "google");
  await page.getByRole("button", { name: "Cancel sign-in" }).click();
  await page.getByRole("button", { name: "Continue with Apple" }).waitFor();
  assert.ok(core.commands("main").includes("account_cancel_login"));
  await page.getByRole("button", { name: "Continue with Microsoft" }).click();
  await page.getByText("Complete sign-in in your browser").waitFor();
  core.account.loginExpiry = null;
  await core.emit("core", "account-error", "IDENTITY_ALREADY_LINKED");
  await page.getByText("This sign-in method is already linked to another Tolvek account", { exact: false }).waitFor();
  await page.getByRole("button", { name: "Continue with Apple" }).click();
  await page.getByText("Complete sign-in in your browser").waitFor();
  core.account.loginExpiry = null;
  await core.emit("core", "account-error", "LOGIN_CANCELLED");
  await page.getByRole("button", { name: "Continue with Apple" }).waitFor();
  assert.equal(await page.locator(".sign-in-error").count(), 0, "a cancelled sign-in shows no message");
  await page.getByRole("button", { name: "Continue with Apple" }).click();
  await page.getByText("Complete sign-in in your browser").waitFor();
  core.account.loginExpiry = null;
  await core.account.signIn(accountRecord(defaultUserId, "ada@example.com", { login_provider: "apple" }));
  await page.locator(".workspace-launcher").waitFor();
  await noProblems(main);
});

test("signing out in Settings sends both windows to sign-in; Settings then offers the sign-in choices", async () => {
  const core = new FakeCore({ account: { account: accountRecord(defaultUserId, "ada@example.com", { login_provider: "google" }) } });
  const main = await openWindow(harness, core, "main");
  await main.page.locator(".workspace-launcher").waitFor();
  const settings = await openWindow(harness, core, "settings", { context: main.context, query: "?view=settings&tab=account" });
  const pane = settings.page.locator(".account-settings");
  await pane.getByText("ada@example.com").waitFor();
  await pane.getByRole("img", { name: "Google" }).waitFor();
  await pane.getByRole("button", { name: "Sign out" }).click();
  await main.page.getByRole("heading", { name: "Welcome to Tolvek" }).waitFor();
  await pane.getByRole("button", { name: "Continue with Google" }).waitFor();
  assert.equal(await pane.getByRole("button", { name: "Send code" }).isDisabled(), true);
  await waitFor(() => core.account.menuAuthenticated === false);
  // Signing in from Settings brings the workspace back.
  await pane.getByLabel("Email").fill("ada@example.com");
  await pane.getByRole("button", { name: "Send code" }).click();
  await pane.getByLabel("Verification code 1").fill("123456");
  await pane.getByRole("button", { name: "Sign in", exact: true }).click();
  await main.page.locator(".workspace-launcher").waitFor();
  await pane.getByRole("button", { name: "Sign out" }).waitFor();
  await noProblems(main);
  await noProblems(settings);
});

test("a new user id remakes the workspace and hides the other user's notes", async () => {
  const other = "9a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5d";
  const note = (id, title, owner) => ({
    id,
    title,
    text: "Notes",
    createdAt: "2026-01-01T10:00:00.000Z",
    updatedAt: "2026-01-01T10:00:00.000Z",
    contextId: "ctx-1",
    readOnly: false,
    revision: 1,
    ownerUserId: owner,
  });
  const sessions = {
    activeSessionId: null,
    orderInitialized: true,
    analysisBackfillVersion: 1,
    seededSessionIds: [],
    sessions: [note("11111111-1111-4111-8111-111111111111", "Ada's note", defaultUserId), note("22222222-2222-4222-8222-222222222222", "Bob's note", other)],
  };
  const core = new FakeCore({ sessions, account: { account: accountRecord(defaultUserId, "ada@example.com") } });
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.getByText("Ada's note").waitFor();
  assert.equal(await page.getByText("Bob's note").count(), 0);
  await page.evaluate(() => document.querySelector(".prompter-stage").setAttribute("data-marked", "1"));
  await core.account.signIn(accountRecord(other, "bob@example.com"));
  await page.getByText("Bob's note").waitFor();
  assert.equal(await page.getByText("Ada's note").count(), 0);
  await page.getByRole("button", { name: "bob@example.com" }).waitFor();
  assert.equal(await page.locator("[data-marked]").count(), 0, "nothing of the first user's workspace is kept");
  await noProblems(main);
});

test("a draft context belongs to its account: after a sign-out the next account's sidebar is its own, and the first finds its own again", async () => {
  const other = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
  const core = new FakeCore({ account: { account: accountRecord(defaultUserId, "ada@example.com") } });
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  const sidebar = page.locator(".workspace-context-sidebar");
  const statusAsked = () => core.calls.filter((c) => c.command === "project_context_status").map((c) => c.args.projectId);
  await waitFor(() => statusAsked().length > 0);
  const ada = statusAsked().at(-1);
  await sidebar.locator(".project-context-file-input").setInputFiles([{ name: "ada-cv.txt", mimeType: "text/plain", buffer: Buffer.from("Ada") }]);
  await waitFor(() => core.context.projects.get(ada)?.materials.length === 1);
  await sidebar.getByText("ada-cv.txt").waitFor();

  await core.account.signOut();
  await heading(page, "Welcome to Tolvek");
  const asked = statusAsked().length;
  await core.account.signIn(accountRecord(other, "bob@example.com"));
  await page.getByRole("button", { name: "bob@example.com" }).waitFor();
  await waitFor(() => statusAsked().length > asked);
  const bob = statusAsked().at(-1);
  assert.notEqual(bob, ada);
  assert.ok(!statusAsked().slice(asked).includes(ada), "the second account never asks for the first one's context");
  await waitFor(async () => (await sidebar.locator(".project-context-count").textContent()) === "0 / 5");
  assert.equal(await sidebar.getByText("ada-cv.txt").count(), 0);

  await core.account.signOut();
  await heading(page, "Welcome to Tolvek");
  await core.account.signIn(accountRecord(defaultUserId, "ada@example.com"));
  await sidebar.getByText("ada-cv.txt").waitFor();
  assert.equal(statusAsked().at(-1), ada);
  await noProblems(main);
});

test("a deletion in progress is polled until it completes; Return dismisses it and leads to sign-in", async () => {
  const core = signedOut({ deletion: { id: "d-1", phase: "auth", error_code: null } });
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await heading(page, "Delete account");
  await page.getByText("Deleting account data and revoking sign-in sessions…").waitFor();
  await waitFor(() => core.window.resizable === false);
  const asked = () => core.commands("main").filter((c) => c === "account_deletion_status").length;
  const before = asked();
  await page.getByRole("button", { name: "Refresh status" }).click();
  await waitFor(() => asked() > before);
  core.account.deletion = { id: "d-1", phase: "local_cleanup", error_code: "LOCAL_DELETE_FAILED" };
  // The screen asks again by itself every 5 s.
  await page.getByText("Account deleted. Local cleanup still needs to finish").waitFor({ timeout: 15000 });
  await page.getByText("The operation is unfinished. Status is checked automatically", { exact: false }).waitFor();
  core.account.deletion = { id: "d-1", phase: "completed", error_code: null };
  await page.getByRole("button", { name: "Return" }).waitFor({ timeout: 15000 });
  await page.getByText("Account and its local notes and transcripts deleted").waitFor();
  const polled = asked();
  await new Promise((resolve) => setTimeout(resolve, 5600));
  assert.equal(asked(), polled, "a completed deletion is not polled");
  await page.getByRole("button", { name: "Return" }).click();
  await heading(page, "Welcome to Tolvek");
  assert.equal(core.account.deletion, null);
  await noProblems(main);
});

test("an unconfirmed deletion offers Return; a failing deletion question keeps the screen until an answer comes", async () => {
  const core = signedOut({ deletion: { id: "d-2", phase: "unconfirmed", error_code: "REAUTH_REQUIRED" } });
  const first = await openWindow(harness, core, "main");
  await first.page.getByText("The request is not confirmed. Wait a moment", { exact: false }).waitFor();
  await first.page.getByRole("button", { name: "Return" }).waitFor();

  // A core that does not know the question fails it like any other: nothing says no deletion waits.
  for (const deletionError of ["NETWORK_UNAVAILABLE", "Command account_deletion_status not found"]) {
    const failing = new FakeCore({ account: { deletionError } });
    const second = await openWindow(harness, failing, "main");
    await second.page.getByText("Unable to check deletion status").waitFor();
    await second.page.getByText("The operation is unfinished.", { exact: false }).waitFor();
    failing.account.deletionError = null;
    await second.page.getByRole("button", { name: "Refresh status" }).click();
    await second.page.locator(".workspace-launcher").waitFor();
    await second.context.close();
  }
});

test("without a platform the deletion question's refusal leads to sign-in, not to the deletion screen", async () => {
  // Every account command of a core without a platform answers PLATFORM_NOT_CONFIGURED.
  const notConfigured = () => {
    throw new CommandError("PLATFORM_NOT_CONFIGURED");
  };
  const core = new FakeCore({
    account: { account: null, meError: "PLATFORM_NOT_CONFIGURED", deletionError: "PLATFORM_NOT_CONFIGURED" },
    handlers: { account_cached: notConfigured, account_login_status: notConfigured, account_local_history_owner: notConfigured },
  });
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await heading(page, "Welcome to Tolvek");
  await page.locator(".sign-in-error").getByText("Unable to complete this request. Please try again.").waitFor();
  assert.equal(await page.getByRole("heading", { name: "Delete account" }).count(), 0);
  assert.equal(await page.getByText("Unable to check deletion status").count(), 0);
  await waitFor(() => core.account.menuAuthenticated === false);
  await noProblems(main);
});

test("after a question answered that no deletion is pending, a failing question does not bring up the deletion screen", async () => {
  const core = new FakeCore();
  const main = await openWindow(harness, core, "main");
  await main.page.locator(".workspace-launcher").waitFor();
  core.account.deletionError = "NETWORK_UNAVAILABLE";
  const before = core.commands("main").filter((c) => c === "account_deletion_status").length;
  // Two questions: the second is asked only once the first has failed and been taken in.
  await main.page.evaluate(() => {
    window.dispatchEvent(new Event("focus"));
    window.dispatchEvent(new Event("focus"));
  });
  await waitFor(() => core.commands("main").filter((c) => c === "account_deletion_status").length >= before + 2);
  await main.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
  assert.equal(await main.page.getByRole("heading", { name: "Delete account" }).count(), 0);
  assert.equal(await main.page.locator(".workspace-launcher").count(), 1);
});

test("offline and signed out with local history: the offline screen retries, showing Loading account… until the refresh ends", async () => {
  const core = signedOut({ meError: "NETWORK_UNAVAILABLE", localHistoryOwner: defaultUserId });
  let answer;
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await heading(page, "You’re offline");
  await page.getByText("Connect to the internet to open your sessions and download their transcripts").waitFor();
  core.handlers.account_me = () =>
    new Promise((resolve) => {
      answer = resolve;
    });
  await page.getByRole("button", { name: "Try connecting again" }).click();
  const button = page.getByRole("button", { name: "Loading account…" });
  await button.waitFor();
  assert.equal(await button.isDisabled(), true);
  await waitFor(() => answer);
  answer(accountRecord(defaultUserId, "ada@example.com"));
  await page.locator(".workspace-launcher").waitFor();
});

test("a signed-in account that loses the network shows the persistent offline notice with Try again", async () => {
  const core = new FakeCore();
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.locator(".workspace-launcher").waitFor();
  core.account.meError = "NETWORK_UNAVAILABLE";
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.getByText("You're offline. Tolvek keeps your session open and reconnects automatically.").waitFor();
  assert.equal(await page.locator(".workspace-launcher").count(), 1, "the workspace stays open");
  core.account.meError = null;
  await page.getByRole("button", { name: "Try again" }).click();
  await waitFor(async () => (await page.getByText("You're offline.", { exact: false }).count()) === 0);
});

test("another account error of a signed-in account shows a short notice and keeps the workspace", async () => {
  const core = new FakeCore();
  const main = await openWindow(harness, core, "main");
  const { page } = main;
  await page.locator(".workspace-launcher").waitFor();
  core.account.meError = "PLATFORM_UNAVAILABLE";
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.getByText("Unable to complete this request. Please try again.").waitFor();
  assert.equal(await page.locator(".workspace-launcher").count(), 1);
  await noProblems(main);
});

test("signed out while the platform no longer serves this version: the update-required screen", async () => {
  const core = signedOut({ meError: "CLIENT_UPDATE_REQUIRED" });
  const main = await openWindow(harness, core, "main");
  await heading(main.page, "Update Tolvek to continue");
  await main.page.getByText("This version of Tolvek is no longer supported.", { exact: false }).waitFor();
  await noProblems(main);
});

test("the account avatar falls back to the letter on the user's colour when its picture cannot load", async () => {
  const record = accountRecord(defaultUserId, "ada@example.com");
  record.profile.avatar_url = "data:image/png;base64,broken";
  const core = new FakeCore({ account: { account: record } });
  const main = await openWindow(harness, core, "main");
  const avatar = main.page.locator(".workspace-account-trigger .account-avatar");
  await waitFor(async () => (await avatar.textContent()) === "A");
  assert.ok(await avatar.getAttribute("data-color"));
});

test("the account's e-mail language follows the interface language", async () => {
  const core = new FakeCore({ account: { account: accountRecord(defaultUserId, "ada@example.com") } });
  const main = await openWindow(harness, core, "main");
  await main.page.locator(".workspace-launcher").waitFor();
  assert.equal(core.account.localeUpdates, undefined, "a profile already in English is left alone");
  await core.handlers.save_settings_state({ patch: { application: { language: "de" } } });
  await waitFor(() => core.account.localeUpdates?.includes("de"));
  await core.handlers.save_settings_state({ patch: { application: { language: "en" } } });
  await waitFor(() => core.account.localeUpdates?.includes("en"));
});
