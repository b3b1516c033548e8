// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../bridge/api";
import { resetPlatformForTests } from "../bridge/platform";
import { FakeBridge } from "../test/fake-bridge";
import {
  analyticsVersionKey,
  configureAnalyticsForTests,
  filterAnalyticsEvent,
  identifyAnalyticsUser,
  isAcceptedAnalyticsConfig,
  trackEvent,
  trackWindowOpened,
  type AnalyticsClient,
} from "./analytics";

const key = `phc_${"a1".repeat(22)}`;

class FakeClient implements AnalyticsClient {
  captured: { event: string; properties?: Record<string, unknown> }[] = [];
  registered: Record<string, unknown>[] = [];
  log: string[] = [];
  id = "anon-1";
  capture(event: string, properties?: Record<string, unknown>) {
    // The vendor client runs its before-send hook on every event; do the same here.
    const kept = filterAnalyticsEvent({ event, properties });
    if (kept) this.captured.push(kept);
  }
  register(properties: Record<string, unknown>) {
    this.registered.push(properties);
  }
  identify(id: string) {
    this.log.push(`identify ${id}`);
    this.id = id;
  }
  reset() {
    this.log.push("reset");
    this.id = `anon-${this.log.length}`;
  }
  get_distinct_id() {
    return this.id;
  }
}

let client: FakeClient;

async function settle() {
  await vi.advanceTimersByTimeAsync(2500);
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  resetPlatformForTests();
  setBridge(new FakeBridge({ app_status: () => ({ platform: "linux" }) }));
  client = new FakeClient();
  configureAnalyticsForTests({ factory: async () => client, key, host: "https://us.i.posthog.com" });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("analytics configuration", () => {
  it.each([
    [key, "https://us.i.posthog.com", true],
    [key, "https://eu.i.posthog.com", true],
    [key, "https://eu.i.posthog.com/", false],
    [key, "https://evil.example", false],
    ["phc_", "https://us.i.posthog.com", false],
    ["phx_abc", "https://us.i.posthog.com", false],
    ["", "https://us.i.posthog.com", false],
  ])("key %j with host %j is accepted: %s", (k, host, accepted) => {
    expect(isAcceptedAnalyticsConfig(k, host)).toBe(accepted);
  });

  it("does nothing at all without a valid key", async () => {
    const factory = vi.fn(async () => client);
    configureAnalyticsForTests({ factory, key: "bad" });
    trackEvent("window_opened", { window: "main" });
    await settle();
    expect(factory).not.toHaveBeenCalled();
  });
});

describe("event allow-list", () => {
  it("drops unknown events and properties, keeps the identify event with the common properties only", () => {
    expect(filterAnalyticsEvent({ event: "page_view", properties: {} })).toBeNull();
    expect(
      filterAnalyticsEvent({ event: "dialog_action", properties: { dialog: "d", action: "confirm", email: "x", $lib: "web" } })
        ?.properties,
    ).toEqual({ dialog: "d", action: "confirm", $lib: "web" });
    expect(filterAnalyticsEvent({ event: "$identify", properties: { window: "main", distinct_id: "tolvek:1" } })?.properties).toEqual({
      distinct_id: "tolvek:1",
    });
  });

  it("sends events recorded before the client loaded, in order, with the base properties winning", async () => {
    trackEvent("mode_toggled", { mode: "focus", enabled: true, platform: "spoofed" });
    trackEvent("not_allowed", { x: 1 });
    trackEvent("workspace_action", { action: "new_session", extra: 1 });
    await settle();
    expect(client.captured).toEqual([
      {
        event: "mode_toggled",
        properties: {
          mode: "focus",
          enabled: true,
          platform: "linux",
          surface: "desktop",
          environment: "production",
          app_version: "0.3.17",
          schema_version: 1,
        },
      },
      {
        event: "workspace_action",
        properties: {
          action: "new_session",
          platform: "linux",
          surface: "desktop",
          environment: "production",
          app_version: "0.3.17",
          schema_version: 1,
        },
      },
    ]);
    expect(client.registered).toHaveLength(1);
  });
});

describe("install and update detection", () => {
  const events = () => client.captured.map((c) => [c.event, c.properties?.window ?? c.properties?.from_version ?? null]);

  it("records the install on a clean profile, nothing extra on the next start, and an update from an older version", async () => {
    trackWindowOpened("main");
    await settle();
    expect(events()).toEqual([
      ["window_opened", "main"],
      ["app_installed", null],
    ]);
    expect(localStorage.getItem(analyticsVersionKey)).toBe("0.3.17");

    client.captured = [];
    trackWindowOpened("main");
    await settle();
    expect(events()).toEqual([["window_opened", "main"]]);

    client.captured = [];
    localStorage.setItem(analyticsVersionKey, "0.3.16");
    trackWindowOpened("main");
    await settle();
    expect(events()).toEqual([
      ["window_opened", "main"],
      ["app_updated", "0.3.16"],
    ]);
  });

  it("counts earlier analytics state as no install and skips detection in other windows", async () => {
    localStorage.setItem("ph_phc_x_posthog", "{}");
    trackWindowOpened("main");
    trackWindowOpened("settings");
    await settle();
    expect(events()).toEqual([
      ["window_opened", "main"],
      ["window_opened", "settings"],
    ]);
  });
});

describe("identity", () => {
  it("resets between two users and leaves an unchanged identity alone", async () => {
    identifyAnalyticsUser("A");
    identifyAnalyticsUser("B");
    identifyAnalyticsUser("B");
    identifyAnalyticsUser(null);
    identifyAnalyticsUser(null);
    await settle();
    expect(client.log).toEqual(["identify tolvek:A", "reset", "identify tolvek:B", "reset"]);
    expect(client.registered).toHaveLength(3);
  });
});
