// Product analytics: a closed list of usage events, nothing captured automatically.
import { analyticsHost, analyticsKey, appVersion } from "../build-config";
import { getPlatform } from "../bridge/platform";

export interface AnalyticsClient {
  capture(event: string, properties?: Record<string, unknown>): void;
  register(properties: Record<string, unknown>): void;
  identify(id: string): void;
  reset(): void;
  get_distinct_id(): string;
}

export const analyticsHosts = ["https://us.i.posthog.com", "https://eu.i.posthog.com"] as const;
export const analyticsVersionKey = "tolvek.analytics.version:production";

export const commonEventProperties: readonly string[] = [
  "token",
  "distinct_id",
  "$device_id",
  "$user_id",
  "$anon_distinct_id",
  "$is_identified",
  "$session_id",
  "$window_id",
  "$lib",
  "$lib_version",
  "$process_person_profile",
  "surface",
  "environment",
  "app_version",
  "schema_version",
  "platform",
];

export const analyticsEventAllowList: Readonly<Record<string, readonly string[]>> = {
  window_opened: ["window"],
  app_installed: [],
  app_updated: ["from_version"],
  window_presented: ["window"],
  window_restored: ["source"],
  window_failed: ["window"],
  app_update: ["phase", "version"],
  dialog_opened: ["dialog"],
  dialog_action: ["dialog", "action"],
  mode_operation: ["mode", "phase", "category", "duration_ms"],
  mode_toggled: ["mode", "enabled"],
  capture_analysis: [
    "mode",
    "backend",
    "phase",
    "post_capture_ms",
    "capture_processing_ms",
    "ocr_ms",
    "preparation_ms",
    "request_ms",
    "first_text_ms",
    "request_first_text_ms",
    "action_id",
    "category",
  ],
  sign_in_viewed: [],
  sign_in_attempt: ["method", "phase", "category"],
  onboarding_viewed: ["step"],
  onboarding_step: ["step", "deferred"],
  onboarding_completed: [],
  settings_viewed: ["tab"],
  workspace_action: ["action"],
};

export const workspaceRestoreSources = ["second_launch", "tray", "dock"] as const;

export interface OutgoingEvent {
  event: string;
  properties?: Record<string, unknown>;
  [other: string]: unknown;
}

export function filterAnalyticsEvent<T extends OutgoingEvent>(event: T | null): T | null {
  if (!event) return null;
  const isIdentify = event.event === "$identify";
  if (!isIdentify && !Object.hasOwn(analyticsEventAllowList, event.event)) return null;
  const own = isIdentify ? [] : analyticsEventAllowList[event.event];
  const keep = new Set([...commonEventProperties, ...own]);
  const properties: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(event.properties ?? {})) {
    if (keep.has(name)) properties[name] = value;
  }
  return { ...event, properties };
}

export function isAcceptedAnalyticsConfig(key: string, host: string): boolean {
  return /^phc_[A-Za-z0-9]+$/.test(key) && (analyticsHosts as readonly string[]).includes(host);
}

export async function analyticsBaseProperties(): Promise<Record<string, unknown>> {
  return {
    surface: "desktop",
    environment: "production",
    app_version: appVersion,
    schema_version: 1,
    platform: await getPlatform(),
  };
}

// Resolves once the page is idle: the idle callback with a 2000 ms time-out, or a 1500 ms timer
// where there is no idle callback (WebKitGTK has none).
export function whenIdle(): Promise<void> {
  return new Promise((resolve) => {
    const idle = (globalThis as { requestIdleCallback?: (cb: () => void, opts: { timeout: number }) => void })
      .requestIdleCallback;
    if (idle) idle(() => resolve(), { timeout: 2000 });
    else setTimeout(resolve, 1500);
  });
}

type ClientFactory = (key: string, host: string) => Promise<AnalyticsClient>;

async function loadPosthog(key: string, host: string): Promise<AnalyticsClient> {
  const { default: posthog } = await import("posthog-js/dist/module.no-external.js");
  return new Promise((resolve, reject) => {
    try {
      posthog.init(key, {
        api_host: host,
        persistence: "localStorage",
        autocapture: false,
        capture_pageview: false,
        capture_pageleave: false,
        capture_dead_clicks: false,
        capture_performance: false,
        capture_exceptions: false,
        capture_heatmaps: false,
        rageclick: false,
        disable_session_recording: true,
        disable_surveys: true,
        disable_product_tours: true,
        disable_web_experiments: true,
        disable_conversations: true,
        disable_external_dependency_loading: true,
        advanced_disable_flags: true,
        advanced_disable_feature_flags: true,
        advanced_disable_feature_flags_on_first_load: true,
        person_profiles: "identified_only",
        save_referrer: false,
        save_campaign_params: false,
        before_send: (event) => filterAnalyticsEvent(event as unknown as OutgoingEvent | null) as unknown as typeof event,
        loaded: (client) => resolve(client as unknown as AnalyticsClient),
      });
    } catch (error) {
      reject(error);
    }
  });
}

let factory: ClientFactory = loadPosthog;
let config = { key: analyticsKey, host: analyticsHost };
let load: Promise<AnalyticsClient | null> | undefined;

// Tests replace the vendor client and the build configuration.
export function configureAnalyticsForTests(next: { factory?: ClientFactory; key?: string; host?: string }): void {
  if (next.factory) factory = next.factory;
  config = { key: next.key ?? config.key, host: next.host ?? config.host };
  load = undefined;
}

export function loadAnalyticsClient(): Promise<AnalyticsClient | null> {
  if (load) return load;
  if (!isAcceptedAnalyticsConfig(config.key, config.host)) return Promise.resolve(null);
  const { key, host } = config;
  load = whenIdle()
    .then(() => factory(key, host))
    .then(async (client) => {
      client.register(await analyticsBaseProperties());
      return client;
    })
    .catch(() => null);
  return load;
}

export function trackEvent(event: string, properties: Record<string, unknown> = {}): void {
  void loadAnalyticsClient()
    .then(async (client) => {
      if (!client) return;
      client.capture(event, { ...properties, ...(await analyticsBaseProperties()) });
    })
    .catch(() => undefined);
}

export function trackWindowOpened(view: "main" | "settings" | "about"): void {
  if (view !== "main") {
    trackEvent("window_opened", { window: view });
    return;
  }
  let detection: { existed: boolean; stored: string | null } | undefined;
  try {
    const storage = window.localStorage;
    const stored = storage.getItem(analyticsVersionKey);
    let existed = stored !== null;
    for (let i = 0; i < storage.length && !existed; i += 1) {
      if (storage.key(i)?.startsWith("ph_")) existed = true;
    }
    storage.setItem(analyticsVersionKey, appVersion);
    detection = { existed, stored };
  } catch {
    detection = undefined;
  }
  trackEvent("window_opened", { window: "main" });
  if (!detection) return;
  if (!detection.existed) trackEvent("app_installed");
  if (detection.stored !== null && detection.stored !== appVersion) {
    trackEvent("app_updated", { from_version: detection.stored });
  }
}

// Identity changes run one after another, so that a quick sign-out and sign-in never interleave.
let identityChain: Promise<void> = Promise.resolve();

export function identifyAnalyticsUser(userId: string | null | undefined): void {
  identityChain = identityChain
    .then(async () => {
      const client = await loadAnalyticsClient();
      if (!client) return;
      const base = await analyticsBaseProperties();
      const current = client.get_distinct_id();
      const identified = typeof current === "string" && current.startsWith("tolvek:");
      if (userId) {
        const wanted = `tolvek:${userId}`;
        if (current === wanted) return;
        if (identified) {
          client.reset();
          client.register(base);
        }
        client.identify(wanted);
      } else if (identified) {
        client.reset();
        client.register(base);
      }
    })
    .catch(() => undefined);
}
