import { describe, expect, it } from "vitest";
import { captureFailureCategory, signInFailureCategory } from "./categories";
import {
  ReportingState,
  identicalCommandErrorIntervalMs,
  isCommandTransportUrl,
  isConsoleDuplicate,
  makeBeforeSend,
  makeCommandRecorder,
  type ReportSink,
} from "./reporting";

function harness() {
  let now = 1_000_000;
  const state = new ReportingState(() => now);
  const breadcrumbs: Parameters<ReportSink["addBreadcrumb"]>[0][] = [];
  const reports: { error: unknown; context: Parameters<ReportSink["captureException"]>[1] }[] = [];
  const record = makeCommandRecorder(state, {
    addBreadcrumb: (b) => breadcrumbs.push(b),
    captureException: (error, context) => reports.push({ error, context }),
  });
  return { state, record, breadcrumbs, reports, advance: (ms: number) => (now += ms) };
}

const consoleEvent = (...args: unknown[]) => ({ logger: "console", extra: { arguments: args } });

describe("command recorder", () => {
  it("adds a breadcrumb for every call and reports only unexpected failures", () => {
    const h = harness();
    h.record("load_settings_state", 12.6);
    h.record("autopilot_capture", 3, "SELECTION_EMPTY");
    h.record("account_status", 40.2, "NETWORK_UNAVAILABLE");
    expect(h.breadcrumbs.map((b) => [b.level, b.data])).toEqual([
      ["info", { command: "load_settings_state", durationMs: 13, outcome: "ok" }],
      ["error", { command: "autopilot_capture", durationMs: 3, outcome: "error" }],
      ["error", { command: "account_status", durationMs: 40, outcome: "error" }],
    ]);
    expect(h.reports).toHaveLength(1);
    expect((h.reports[0].error as Error).message).toBe("NETWORK_UNAVAILABLE");
    expect(h.reports[0].context.tags).toEqual({ operation: "account_status" });
    expect(h.reports[0].context.extra).toEqual({ command: "account_status", durationMs: 40, outcome: "error" });
  });

  it("drops the console copy of a reported error for 10 s, and reports it again after that", () => {
    const h = harness();
    h.record("account_status", 1, "NETWORK_UNAVAILABLE");
    expect(isConsoleDuplicate(h.state, consoleEvent("Could not refresh account", "NETWORK_UNAVAILABLE"))).toBe(true);
    h.advance(11_000);
    expect(isConsoleDuplicate(h.state, consoleEvent("Could not refresh account", "NETWORK_UNAVAILABLE"))).toBe(false);
    expect(isConsoleDuplicate(h.state, { logger: "other", extra: { arguments: ["NETWORK_UNAVAILABLE"] } })).toBe(false);
  });

  it("leaves expected errors to the console capture", () => {
    const h = harness();
    h.record("autopilot_capture", 1, "SELECTION_EMPTY");
    expect(isConsoleDuplicate(h.state, consoleEvent("SELECTION_EMPTY"))).toBe(false);
  });

  it("reports an identical command failure at most once per interval but keeps every breadcrumb", () => {
    const h = harness();
    for (let i = 0; i < 30; i += 1) {
      h.record("account_status", 1, "NETWORK_UNAVAILABLE");
      h.advance(60_000);
    }
    expect(h.breadcrumbs).toHaveLength(30);
    expect(h.reports).toHaveLength(Math.ceil((30 * 60_000) / identicalCommandErrorIntervalMs));
    h.record("other_command", 1, "NETWORK_UNAVAILABLE");
    expect(h.reports.at(-1)?.context.tags.operation).toBe("other_command");
  });

  it("reports objects as the JSON of their scrubbed copy and error objects as they are", () => {
    const h = harness();
    const error = new Error("boom");
    h.record("a", 1, { apiKey: "sk-123", reason: "x" });
    h.record("b", 1, error);
    expect((h.reports[0].error as Error).message).toBe('{"apiKey":"[Filtered]","reason":"x"}');
    expect(h.reports[1].error).toBe(error);
  });
});

describe("cloud analysis de-duplication", () => {
  it("claims each action id once and forgets the oldest beyond 1000", () => {
    const state = new ReportingState();
    expect(state.claimAction("a0")).toBe(true);
    expect(state.claimAction("a0")).toBe(false);
    for (let i = 1; i <= 1000; i += 1) state.claimAction(`a${i}`);
    expect(state.claimAction("a0")).toBe(true);
    expect(state.claimAction("a1000")).toBe(false);
  });
});

describe("event hook", () => {
  it("replaces user and breadcrumbs, merges contexts and scrubs the whole event", async () => {
    const send = makeBeforeSend(new ReportingState(), async () => ({
      user: { id: "install" },
      contexts: { app_state: { window: "main" } },
      breadcrumbs: [{ message: "core" }],
    }));
    const event = await send({
      user: { email: "a@b.c" },
      contexts: { app_state: { old: true }, browser: { name: "x" } },
      breadcrumbs: [{ message: "page" }],
      message: "Could not open /home/me/a.txt: denied",
    });
    expect(event).toEqual({
      user: { id: "install" },
      contexts: { app_state: { window: "main" }, browser: { name: "x" } },
      breadcrumbs: [{ message: "core" }],
      message: "Could not open [Path]: denied",
    });
  });

  it("sends nothing when the snapshot cannot be read", async () => {
    const send = makeBeforeSend(new ReportingState(), () => Promise.reject("no core"));
    expect(await send({ message: "x" })).toBeNull();
  });

  it.each([
    ["ipc://localhost/load_settings_state", true],
    ["http://ipc.localhost/x", true],
    ["HTTPS://IPC.LOCALHOST", true],
    ["http://ipc.localhost.example.com/x", false],
    ["https://us.i.posthog.com/e", false],
    [undefined, false],
  ])("%j is a command transport address: %s", (url, expected) => {
    expect(isCommandTransportUrl(url)).toBe(expected);
  });
});

describe("failure categories", () => {
  it.each([
    ["NETWORK_UNAVAILABLE", "network"],
    ["ACTION_QUEUE_FULL", "rate_limit"],
    ["PROVIDER_TIMEOUT", "provider"],
    ["PROVIDER_5XX", "other"],
    ["screen recording not authorized", "permission"],
    ["OCR is unavailable. Install the Tesseract OCR data", "ocr_unavailable"],
    ["Screen capture failed: X error", "capture"],
    [{ code: "AUTH_REQUIRED" }, "auth"],
    [new Error("SELECTION_EMPTY"), "empty_selection"],
    [42, "other"],
  ])("capture failure %j is %j", (error, category) => {
    expect(captureFailureCategory(error)).toBe(category);
  });

  it.each([
    ["PROVIDER_AUTH_FAILED", "auth"],
    ["LOGIN_ATTEMPT_MISSING", "expired"],
    [new Error("CALLBACK_PORT_UNAVAILABLE"), "callback"],
    ["something else", "other"],
    [{ code: "RATE_LIMITED" }, "other"],
  ])("sign-in failure %j is %j", (error, category) => {
    expect(signInFailureCategory(error)).toBe(category);
  });
});
