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
import type { TelemetryConfiguration } from "../records/contract.generated";
import { takeEarlyRecords, type EarlyRecords, earlyBreadcrumbLimit, earlyReportLimit } from "./early";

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

function joinConsoleArguments(args: unknown[]): string {
  return args
    .map((arg) => {
      try {
        return String(arg);
      } catch {
        return "[value]";
      }
    })
    .join(" ");
}

// Reports what the page recorded before the client had started, in order, as the client's own
// handlers and command recorder would have reported it at the time.
function reportEarlyRecords(
  Sentry: SentryModule,
  early: EarlyRecords,
  recordCommand: ReturnType<typeof makeCommandRecorder>,
  handleReactError: (error: unknown, info: ErrorInfo) => void,
): void {
  for (const record of early.records) {
    switch (record.kind) {
      case "error":
        Sentry.captureException(record.error ?? record.message, {
          mechanism: { handled: false, type: "auto.browser.global_handlers.onerror" },
        });
        break;
      case "rejection":
        Sentry.captureException(record.reason, {
          mechanism: { handled: false, type: "auto.browser.global_handlers.onunhandledrejection" },
        });
        break;
      case "console":
        Sentry.withScope((scope) => {
          scope.addEventProcessor((event) => ({ ...event, logger: "console" }));
          const error = record.level === "error" ? record.args.find((arg) => arg instanceof Error) : undefined;
          const context = { level: record.level === "error" ? "error" : "log", extra: { arguments: record.args } } as const;
          if (error) Sentry.captureException(error, context);
          else if (record.level === "assert")
            Sentry.captureMessage(`Assertion failed: ${joinConsoleArguments(record.args) || "console.assert"}`, context);
          else Sentry.captureMessage(joinConsoleArguments(record.args), context);
        });
        break;
      case "react":
        handleReactError(record.error, record.info);
        break;
      case "command":
        recordCommand(record.name, record.durationMs, ...record.error);
        break;
    }
  }
  if (early.droppedReports > 0 || early.droppedBreadcrumbs > 0) {
    Sentry.captureMessage("Diagnostics recorded before the crash-report client started were dropped", {
      level: "warning",
      extra: {
        droppedReports: early.droppedReports,
        droppedBreadcrumbs: early.droppedBreadcrumbs,
        reportLimit: earlyReportLimit,
        breadcrumbLimit: earlyBreadcrumbLimit,
      },
    });
  }
}

export async function initDiagnostics(): Promise<CrashReporter | null> {
  let config: TelemetryConfiguration;
  let Sentry: SentryModule;
  try {
    config = await invokeUnrecorded("telemetry_configuration");
    if (!config?.enabled) {
      // Nothing will be reported: the page stops keeping records.
      takeEarlyRecords();
      return null;
    }
    Sentry = await import("@sentry/react");
  } catch (error) {
    takeEarlyRecords();
    throw error;
  }
  sentry = Sentry;
  // Taken before the client hooks the console and the page's error events, and reported once it
  // has, all in this one turn of the page's work, so nothing can come in between.
  const early = takeEarlyRecords();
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

  const recordCommand = makeCommandRecorder(state, {
    addBreadcrumb: (breadcrumb) => Sentry.addBreadcrumb({ ...breadcrumb, data: { ...breadcrumb.data } }),
    captureException: (error, context) => Sentry.captureException(error, context),
  });
  setCommandRecorder(recordCommand);
  startHeartbeat();
  Sentry.addBreadcrumb({ category: "app.lifecycle", message: "Webview initialized" });

  const reactHandler = Sentry.reactErrorHandler();
  reportEarlyRecords(Sentry, early, recordCommand, reactHandler);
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
