import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { commandInvoker } from "../test/fake-bridge";
import { AccountController, type AccountDeps } from "./controller";
import { accountErrorKey, applyCodeInput, avatarColor, avatarLetter, isSixDigitCode } from "./model";
import { runSignInCommand, recordSignInCompleted, setSignInAnalyticsForTests, recordBrowserSignInFailed } from "./sign-in-analytics";
import { emailLocalePlan } from "./useEmailLocaleSync";

const record = (id = "u-1", extra: Record<string, unknown> = {}) => ({ profile: { user_id: id, email: "ada@example.com", ...extra } });

describe("account errors and the code field", () => {
  it.each([
    [null, null],
    ["LOGIN_CANCELLED", null],
    ["RATE_LIMITED", "account.errors.rateLimited"],
    ["NETWORK_UNAVAILABLE", "account.errors.offline"],
    ["AUTH_FAILED", "account.errors.authFailed"],
    ["IDENTITY_ALREADY_LINKED", "account.errors.identityAlreadyLinked"],
    ["CALLBACK_PORT_UNAVAILABLE", "account.errors.callbackPortUnavailable"],
    ["NO_DEFAULT_BROWSER", "account.errors.noDefaultBrowser"],
    ["LOGIN_ATTEMPT_EXPIRED", "account.errors.loginFailed"],
    ["INVALID_AUTH_CALLBACK", "account.errors.loginFailed"],
    ["PROVIDER_AUTH_FAILED", "account.errors.loginFailed"],
    ["PLATFORM_UNAVAILABLE", "account.errors.failed"],
    ["Sign-out did not wait for running work", "account.errors.failed"],
  ])("%s shows %s", (error, key) => {
    expect(accountErrorKey(error)).toBe(key);
  });

  it.each([
    ["a whole pasted code with a blank fills every slot from the first", "", 3, "123 456", "123456", 5],
    ["one digit in the third slot of an empty field", "", 2, "7", "  7", 3],
    ["text with a letter changes nothing", "12", 2, "3a", null, null],
    ["more than six digits change nothing", "", 0, "1234567", null, null],
    ["digits run to the last slot and no further", "1", 4, "999", "1   99", 5],
    ["an empty text blanks the slot and trailing blanks go", "123", 2, "", "12", null],
    ["a blank inside stays", "123", 1, "", "1 3", null],
  ])("%s", (_name, value, index, text, expected, focus) => {
    const result = applyCodeInput(value, index, text);
    if (expected === null) expect(result).toBeNull();
    else expect(result).toEqual({ value: expected, focus });
  });

  it("counts only six decimal digits as a code", () => {
    expect(isSixDigitCode("123456")).toBe(true);
    expect(isSixDigitCode("  3456")).toBe(false);
    expect(isSixDigitCode("12345")).toBe(false);
    expect(isSixDigitCode("١٢٣٤٥٦")).toBe(false);
  });

  it("gives one user always one colour, and the first letter of the name or address", () => {
    const id = "4f8c2a1e-6b3d-4c5e-9a7f-1b2c3d4e5f60";
    expect(avatarColor(id)).toBe(avatarColor(id));
    // FNV-1a of "a" is 0xe40c292c, which is 4 modulo 6: "sky".
    expect(avatarColor("a")).toBe("sky");
    expect(new Set(["a", "b", "c", "d", "e", "f", "g"].map(avatarColor)).size).toBeGreaterThan(1);
    expect(avatarLetter({ display_name: "  élodie", email: "x@y" })).toBe("É");
    expect(avatarLetter({ display_name: "", email: "ada@example.com" })).toBe("A");
    expect(avatarLetter({ display_name: null, email: null })).toBe("");
  });
});

describe("the account e-mail language", () => {
  const account = (locale: string, auth: string | null, capabilities = { email_locale: true, auth_email_locale: true }) => ({
    profile: { user_id: "u", email_locale: locale, auth_email_locale: auth },
    capabilities,
  });
  const fresh = { synced: null, failed: null, syncedUser: null };

  it("only counts a profile that already speaks the language, and sends otherwise", () => {
    expect(emailLocalePlan(account("en", "en"), "en", fresh)).toEqual({ action: "mark", key: "u:en", owner: "u" });
    expect(emailLocalePlan(account("en", "de"), "en", fresh).action).toBe("send");
    expect(emailLocalePlan(account("en", "de", { email_locale: true, auth_email_locale: false }), "en", fresh).action).toBe("mark");
    expect(emailLocalePlan(account("en", "en"), "de", fresh)).toEqual({ action: "send", key: "u:de", owner: "u" });
  });

  it("sends the old language again after a switch, and does not retry a failed key", () => {
    expect(emailLocalePlan(account("en", "en"), "en", { synced: "u:de", failed: null, syncedUser: "u" }).action).toBe("send");
    expect(emailLocalePlan(account("en", "en"), "de", { synced: "u:en", failed: "u:de", syncedUser: "u" }).action).toBe("none");
    expect(emailLocalePlan(account("en", "en", { email_locale: false, auth_email_locale: false }), "de", fresh).action).toBe("none");
  });
});

describe("sign-in analytics", () => {
  const events: unknown[] = [];
  beforeEach(() => {
    events.length = 0;
    setSignInAnalyticsForTests((_event, properties) => events.push(properties));
  });
  afterEach(() => setSignInAnalyticsForTests(null));

  it("follows a code sign-in to its completion", async () => {
    await runSignInCommand("account_send_otp", {}, async () => null);
    await runSignInCommand("account_verify_otp", {}, async () => null);
    recordSignInCompleted();
    recordSignInCompleted();
    expect(events).toEqual([
      { method: "email", phase: "started" },
      { method: "email", phase: "code_sent" },
      { method: "email", phase: "code_submitted" },
      { method: "email", phase: "completed" },
    ]);
  });

  it("records a cancelled browser sign-in as cancelled and never as failed", async () => {
    await runSignInCommand("account_sign_in", { provider: "apple" }, async () => null);
    await runSignInCommand("account_cancel_login", undefined, async () => null);
    recordBrowserSignInFailed("LOGIN_CANCELLED");
    recordSignInCompleted();
    expect(events).toEqual([
      { method: "apple", phase: "started" },
      { method: "apple", phase: "browser_opened" },
      { method: "apple", phase: "cancelled" },
    ]);
  });

  it("records a failed call with its category and passes the error on", async () => {
    await expect(runSignInCommand("account_verify_otp", {}, async () => Promise.reject("RATE_LIMITED"))).rejects.toBe("RATE_LIMITED");
    await runSignInCommand("account_sign_in", { provider: "google" }, async () => null);
    recordBrowserSignInFailed("IDENTITY_ALREADY_LINKED");
    recordSignInCompleted();
    expect(events.filter((e) => (e as { phase: string }).phase === "failed")).toEqual([
      { method: "email", phase: "failed", category: expect.any(String) },
      { method: "google", phase: "failed", category: "identity_linked" },
    ]);
    expect(events).not.toContainEqual(expect.objectContaining({ phase: "completed" }));
  });
});

function harness(answers: Partial<Record<string, (args?: Record<string, unknown>) => unknown>>) {
  const handlers = new Map<string, (payload: unknown) => void>();
  const identities: (string | null)[] = [];
  const calls: string[] = [];
  let online = true;
  const deps: AccountDeps = {
    invoke: commandInvoker(async (command, args) => {
      calls.push(command);
      const answer = answers[command];
      if (!answer) return null;
      return await answer(args);
    }),
    listen: async (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    onWindow: () => () => undefined,
    online: () => online,
    nowSeconds: () => Date.now() / 1000,
    identify: (id) => identities.push(id),
  };
  const controller = new AccountController(deps);
  return {
    controller,
    calls,
    identities,
    emit: (event: string, payload?: unknown) => handlers.get(event)?.(payload),
    setOnline: (value: boolean) => (online = value),
  };
}

const settle = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

describe("the account controller", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("shows the cached account first, then keeps the same object when a refresh answers the same record", async () => {
    let me: (value: unknown) => void = () => undefined;
    const h = harness({ account_cached: () => record(), account_me: () => new Promise((resolve) => (me = resolve)) });
    h.controller.mount();
    await settle();
    const cached = h.controller.getSnapshot();
    expect(cached.loading).toBe(false);
    expect(cached.account?.profile.user_id).toBe("u-1");
    me(record());
    await settle();
    expect(h.controller.getSnapshot()).toBe(cached);
  });

  it("backs off 2, 5, 15 and then 60 s while a signed-in account is offline, and a success resets it", async () => {
    let fail = false;
    let refreshes = 0;
    const h = harness({
      account_me: () => {
        refreshes += 1;
        return fail ? Promise.reject("NETWORK_UNAVAILABLE") : record();
      },
    });
    h.controller.mount();
    await settle();
    fail = true;
    await h.controller.refresh();
    expect(h.controller.getSnapshot()).toMatchObject({ error: "NETWORK_UNAVAILABLE", account: { profile: { user_id: "u-1" } } });
    const start = refreshes;
    for (const delay of [2000, 5000, 15000, 60000, 60000]) {
      await vi.advanceTimersByTimeAsync(delay - 1);
      const before = refreshes;
      await vi.advanceTimersByTimeAsync(1);
      expect(refreshes).toBe(before + 1);
    }
    expect(refreshes - start).toBe(5);
    fail = false;
    await vi.advanceTimersByTimeAsync(60000);
    expect(h.controller.getSnapshot().error).toBeNull();
    fail = true;
    await h.controller.refresh();
    const again = refreshes;
    await vi.advanceTimersByTimeAsync(2000);
    expect(refreshes).toBe(again + 1);
    h.controller.unmount();
  });

  it("clears a cached account when the first refresh finds the network gone, and asks for the local history owner", async () => {
    const h = harness({ account_cached: () => record(), account_me: () => Promise.reject("NETWORK_UNAVAILABLE"), account_local_history_owner: () => "u-1" });
    h.controller.mount();
    await settle();
    expect(h.controller.getSnapshot()).toMatchObject({ account: null, error: "NETWORK_UNAVAILABLE", localHistoryOwner: "u-1", loading: false });
  });

  it("keeps a cached account with another platform error, and ignores an older refresh that ends last", async () => {
    const pending: ((value: unknown) => void)[] = [];
    const h = harness({ account_cached: () => record(), account_me: () => new Promise((resolve) => pending.push(resolve)) });
    h.controller.mount();
    await settle();
    const second = h.controller.refresh();
    pending[1](record("u-2"));
    await second;
    pending[0](record("u-3"));
    await settle();
    expect(h.controller.getSnapshot().account?.profile.user_id).toBe("u-2");
    const h2 = harness({ account_cached: () => record(), account_me: () => Promise.reject("PLATFORM_UNAVAILABLE") });
    h2.controller.mount();
    await settle();
    expect(h2.controller.getSnapshot()).toMatchObject({ account: { profile: { user_id: "u-1" } }, error: "PLATFORM_UNAVAILABLE" });
  });

  it("decides on an update-required answer only once the cached account is known", async () => {
    let cached: (value: unknown) => void = () => undefined;
    const h = harness({ account_cached: () => new Promise((resolve) => (cached = resolve)), account_me: () => Promise.reject("CLIENT_UPDATE_REQUIRED") });
    h.controller.mount();
    await settle();
    expect(h.controller.getSnapshot().loading).toBe(true);
    cached(null);
    await settle();
    expect(h.controller.getSnapshot()).toMatchObject({ loading: false, error: "CLIENT_UPDATE_REQUIRED", account: null });
  });

  it("runs one command at a time and reloads on every account change", async () => {
    let release: () => void = () => undefined;
    let signedIn = true;
    const h = harness({
      account_me: () => (signedIn ? record() : Promise.reject("AUTH_REQUIRED")),
      account_send_otp: () => new Promise<void>((resolve) => (release = resolve)),
    });
    h.controller.mount();
    await settle();
    const first = h.controller.run("account_send_otp", { email: "a@b" });
    expect(await h.controller.run("account_send_otp", { email: "a@b" })).toBe(false);
    expect(h.controller.getSnapshot().busy).toBe(true);
    release();
    expect(await first).toBe(true);
    expect(h.calls.filter((c) => c === "account_send_otp")).toHaveLength(1);
    signedIn = false;
    h.emit("account-changed");
    expect(h.controller.getSnapshot()).toMatchObject({ loading: true, account: null });
    await settle();
    expect(h.controller.getSnapshot()).toMatchObject({ loading: false, account: null, error: null });
    expect(h.identities.at(-1)).toBeNull();
  });

  it("shows a failed browser sign-in and re-reads the pending attempt", async () => {
    let expiry: number | null = Date.now() / 1000 + 300;
    const h = harness({ account_me: () => Promise.reject("AUTH_REQUIRED"), account_login_status: () => expiry });
    h.controller.mount();
    await settle();
    expect(h.controller.getSnapshot().oauthPending).toBe(true);
    expiry = null;
    h.emit("account-error", "IDENTITY_ALREADY_LINKED");
    await settle();
    expect(h.controller.getSnapshot()).toMatchObject({ oauthPending: false, error: "IDENTITY_ALREADY_LINKED" });
  });

  it("ends a browser sign-in that is never finished at its expiry", async () => {
    let expiry: number | null = Date.now() / 1000 + 30;
    const h = harness({ account_me: () => Promise.reject("AUTH_REQUIRED"), account_login_status: () => expiry });
    h.controller.mount();
    await settle();
    expect(h.controller.getSnapshot().oauthPending).toBe(true);
    expiry = null;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(h.controller.getSnapshot().oauthPending).toBe(false);
    h.controller.unmount();
  });
});
