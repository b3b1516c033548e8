// The crash-report client. Every report leaves through the core: the page never reaches the
// ingestion service itself.
import type { ErrorInfo } from "react";
import { bridge } from "../bridge/api";
import { invokeUnrecorded, setCommandRecorder } from "../bridge/invoke";
import {
  ReportingState,
  isCommandTransportUrl,
  makeBeforeSend,
  makeCommandRecorder,
} from "./reporting";
import { scrubDiagnostics } from "./scrub";

export interface CrashReporter {
  handleReactError(error: unknown, info: ErrorInfo): void;
  captureException(error: unknown, context?: { tags?: Record<string, string>; extra?: Record<string, unknown> }): void;
}

type SentryModule = typeof import("@sentry/react");

const state = new ReportingState();
let sentry: SentryModule | undefined;

export const heartbeatIntervalMs = 5000;

function startHeartbeat(): void {
  let timer: ReturnType<typeof setInterval> | undefined;
  const beat = () => {
    invokeUnrecorded("telemetry_heartbeat", { visible: document.visibilityState === "visible" }).catch(() => undefined);
  };
  const arm = () => {
    if (document.visibilityState === "visible") {
      timer ??= setInterval(beat, heartbeatIntervalMs);
    } else if (timer !== undefined) {
      clearInterval(timer);
      timer = undefined;
    }
  };
  beat();
  arm();
  document.addEventListener("visibilitychange", () => {
    beat();
    arm();
  });
}

function envelopeText(body: string | Uint8Array): string {
  return typeof body === "string" ? body : new TextDecoder().decode(body);
}

export async function initDiagnostics(): Promise<CrashReporter | null> {
  const config = await invokeUnrecorded("telemetry_configuration");
  if (!config?.enabled) return null;
  const Sentry = await import("@sentry/react");
  sentry = Sentry;
  const beforeSend = makeBeforeSend(state, () => invokeUnrecorded("telemetry_snapshot"));

  Sentry.init({
    dsn: config.dsn,
    release: config.release,
    environment: config.environment,
    sampleRate: 1,
    attachStacktrace: true,
    normalizeDepth: 8,
    maxValueLength: 8192,
    dataCollection: {
      userInfo: false,
      cookies: false,
      httpHeaders: false,
      httpBodies: [],
      urlQueryParams: { deny: ["forwarded", "-ip", "remote-", "via", "-user"] },
      graphQL: { document: false, variables: false },
      genAI: { inputs: false, outputs: false },
      mcp: { inputs: false, outputs: false },
      databaseQueryData: false,
      queues: false,
      stackFrameVariables: false,
    },
    integrations: (defaults) => [
      ...defaults.filter((integration) => integration.name !== "BrowserSession"),
      Sentry.captureConsoleIntegration({ levels: ["error", "assert"] }),
    ],
    transport: (options) =>
      Sentry.createTransport(options, async (request) => {
        await bridge().invoke("plugin:sentry|envelope", { envelope: envelopeText(request.body) });
        return { statusCode: 200 };
      }),
    beforeBreadcrumb: (breadcrumb) => {
      if (!isCommandTransportUrl(breadcrumb.data?.url)) {
        bridge()
          .invoke("plugin:sentry|breadcrumb", { breadcrumb: scrubDiagnostics(breadcrumb) })
          .catch(() => undefined);
      }
      return null;
    },
    beforeSend: (event) => beforeSend(event as never) as never,
  });

  Sentry.setTag("app.os", config.os);
  Sentry.setTag("app.arch", config.arch);
  Sentry.setTag("window", new URLSearchParams(window.location.search).get("view") ?? "main");

  setCommandRecorder(
    makeCommandRecorder(state, {
      addBreadcrumb: (breadcrumb) => Sentry.addBreadcrumb({ ...breadcrumb, data: { ...breadcrumb.data } }),
      captureException: (error, context) => Sentry.captureException(error, context),
    }),
  );
  startHeartbeat();
  Sentry.addBreadcrumb({ category: "app.lifecycle", message: "Webview initialized" });

  const reactHandler = Sentry.reactErrorHandler();
  return {
    handleReactError: (error, info) => reactHandler(error, info),
    captureException: (error, context) => {
      Sentry.captureException(error, context);
    },
  };
}

export function reportCloudAnalysisFailure(actionId: string, errorCode: string | null | undefined, status: string): void {
  if (!sentry || !errorCode || status === "cancelled") return;
  if (!state.claimAction(actionId)) return;
  sentry.captureException(new Error(errorCode), {
    tags: { operation: "cloud_analysis", status },
    extra: { actionId },
  });
}
