// @vitest-environment happy-dom
// The early recorder against the real crash-report client: what the page recorded before the client
// started must leave through the core's envelope command once each, in order, after it has.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Bridge } from "../bridge/api";

interface SentEvent {
  message?: string;
  level?: string;
  logger?: string;
  exception?: { values: { type?: string; value?: string; mechanism?: { handled?: boolean; type?: string } }[] };
  extra?: Record<string, unknown>;
}

let enabled = true;
let events: SentEvent[] = [];
let breadcrumbs: { category?: string; data?: { command?: string; outcome?: string } }[] = [];

function eventsOf(envelope: string): SentEvent[] {
  const lines = envelope.split("\n");
  const found: SentEvent[] = [];
  for (let i = 1; i + 1 < lines.length; i += 2) {
    if ((JSON.parse(lines[i]) as { type?: string }).type === "event") found.push(JSON.parse(lines[i + 1]) as SentEvent);
  }
  return found;
}

const fakeBridge: Bridge = {
  invoke: async <T>(command: string, args?: unknown): Promise<T> => {
    const given = args as Record<string, unknown> | undefined;
    switch (command) {
      case "telemetry_configuration":
        return {
          enabled,
          dsn: "https://public@ingest.invalid/1",
          release: "tolvek@0.3.17",
          environment: "production",
          os: "linux",
          arch: "x86_64",
        } as T;
      case "telemetry_snapshot":
        return { user: null, contexts: {}, breadcrumbs: [] } as T;
      case "plugin:sentry|envelope":
        events.push(...eventsOf(given?.envelope as string));
        return null as T;
      case "plugin:sentry|breadcrumb":
        breadcrumbs.push(given?.breadcrumb as (typeof breadcrumbs)[number]);
        return null as T;
      case "account_get":
        throw "Could not reach the account service";
      default:
        return null as T;
    }
  },
  createChannel: () => ({ id: 1, onmessage: () => undefined }),
  listen: async () => () => undefined,
  emit: async () => undefined,
  emitTo: async () => undefined,
  windowLabel: "main",
};

// Fresh modules per case: the recorder and the client each hold their state for the life of a page.
async function page() {
  vi.resetModules();
  const api = await import("../bridge/api");
  api.setBridge(fakeBridge);
  const early = await import("./early");
  const invoke = await import("../bridge/invoke");
  const crash = await import("./crash");
  const Sentry = await import("@sentry/react");
  return { early, invoke, crash, Sentry };
}

function pageError(message: string): void {
  window.dispatchEvent(new ErrorEvent("error", { error: new Error(message), message }));
}

function unhandledRejection(reason: unknown): void {
  window.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason }));
}

function valueOf(event: SentEvent): string | undefined {
  return event.exception?.values[0]?.value ?? event.message;
}

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  enabled = true;
  events = [];
  breadcrumbs = [];
  // The recorder writes through to whatever console it found: keep the test output clean.
  consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(async () => {
  const Sentry = await import("@sentry/react");
  await Sentry.close(2000);
  consoleError.mockRestore();
});

describe("diagnostics recorded before the crash-report client", () => {
  it("are each reported once, in order, when the client starts, by the client's own rules", async () => {
    const { early, invoke, crash, Sentry } = await page();
    early.installEarlyDiagnostics(window);

    pageError("Early page error");
    unhandledRejection(new Error("Early rejection"));
    await invoke.invokeCommand("app_settings_get" as never).catch(() => undefined);
    await expect(invoke.invokeCommand("account_get" as never)).rejects.toBe("Could not reach the account service");
    // A view logging the failed command's text right after it: one report, not two.
    console.error("Could not reach the account service");
    console.error("Could not load translations");
    early.holdReactError(new Error("Early render failure"), { componentStack: "\n    at App" });
    expect(events).toEqual([]);

    await crash.initDiagnostics();
    // After the hand-over the client alone records: this one must not come twice.
    console.error("Could not save the note");
    await Sentry.flush(5000);

    expect(events.map(valueOf)).toEqual([
      "Early page error",
      "Early rejection",
      "Could not reach the account service",
      "Could not load translations",
      "Early render failure",
      "Could not save the note",
    ]);
    expect(events[0].exception?.values[0].mechanism).toMatchObject({ handled: false, type: "auto.browser.global_handlers.onerror" });
    expect(events[1].exception?.values[0].mechanism).toMatchObject({
      handled: false,
      type: "auto.browser.global_handlers.onunhandledrejection",
    });
    expect(events[3].logger).toBe("console");
    const commands = breadcrumbs.filter((crumb) => crumb.category === "native.command").map((crumb) => crumb.data);
    expect(commands).toEqual([
      expect.objectContaining({ command: "app_settings_get", outcome: "ok" }),
      expect.objectContaining({ command: "account_get", outcome: "error" }),
    ]);
    // Nothing is left to hand over a second time.
    expect(early.takeEarlyRecords().records).toEqual([]);
  });

  it("keeps the first reports and command records up to their bounds and reports how many it dropped", async () => {
    const { early, invoke, crash, Sentry } = await page();
    early.installEarlyDiagnostics(window);
    const extraReports = 7;
    const extraBreadcrumbs = 3;
    for (let i = 0; i < early.earlyReportLimit + extraReports; i += 1) pageError(`Early error ${i}`);
    for (let i = 0; i < early.earlyBreadcrumbLimit + extraBreadcrumbs; i += 1) {
      await invoke.invokeCommand("app_settings_get" as never);
    }

    await crash.initDiagnostics();
    await Sentry.flush(5000);

    const kept = Array.from({ length: early.earlyReportLimit }, (_, i) => `Early error ${i}`);
    expect(events.map(valueOf)).toEqual([...kept, "Diagnostics recorded before the crash-report client started were dropped"]);
    expect(events.at(-1)).toMatchObject({
      level: "warning",
      extra: { droppedReports: extraReports, droppedBreadcrumbs: extraBreadcrumbs },
    });
    expect(breadcrumbs.filter((crumb) => crumb.category === "native.command")).toHaveLength(early.earlyBreadcrumbLimit);
  });

  it.each([
    {
      name: "reporting is off",
      start: async (crash: typeof import("./crash")) => {
        enabled = false;
        expect(await crash.initDiagnostics()).toBeNull();
      },
    },
    {
      name: "the client cannot start",
      start: async (crash: typeof import("./crash")) => {
        fakeBridge.invoke = failingConfiguration(fakeBridge.invoke);
        await expect(crash.initDiagnostics()).rejects.toThrow("no configuration");
      },
    },
  ])("stop and give back the console and the command hook when $name", async ({ start }) => {
    const original = fakeBridge.invoke;
    const spied = console.error;
    const { early, invoke, crash } = await page();
    early.installEarlyDiagnostics(window);
    pageError("Before the decision");
    expect(console.error).not.toBe(spied);
    try {
      await start(crash);
    } finally {
      fakeBridge.invoke = original;
    }
    expect(console.error).toBe(spied);
    pageError("After the decision");
    await expect(invoke.invokeCommand("account_get" as never)).rejects.toBeDefined();
    expect(early.takeEarlyRecords().records).toEqual([]);
    expect(events).toEqual([]);
    expect(breadcrumbs).toEqual([]);
  });
});

function failingConfiguration(invoke: Bridge["invoke"]): Bridge["invoke"] {
  return async <T>(command: string, args?: unknown): Promise<T> => {
    if (command === "telemetry_configuration") throw new Error("no configuration");
    return invoke<T>(command, args as never);
  };
}
