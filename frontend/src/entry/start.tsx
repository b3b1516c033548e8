// The rest of the start every window runs, once its script is loaded: the crash-report client, the
// translations and the view.
import { CSPProvider } from "@base-ui/react/csp-provider";
import { StrictMode, useEffect, type ComponentType, type ErrorInfo } from "react";
import { createRoot } from "react-dom/client";
import { markStartup } from "../bridge/present";
import type { CrashReporter } from "../diagnostics/crash";
import { holdReactError, takeEarlyRecords } from "../diagnostics/early";
import { whenIdle } from "../diagnostics/analytics";
import { initTranslations } from "../i18n/translations";
import { initTheme } from "../theme/theme";
import { WindowErrorBoundary } from "./boundary";
import type { ViewName } from "./view";

export function loadViewComponent(view: ViewName): Promise<ComponentType> {
  if (view === "settings") return import("../views/settings/SettingsApp").then((m) => m.SettingsApp);
  if (view === "about") return import("../views/about/AboutApp").then((m) => m.AboutApp);
  return import("../views/main/App").then((m) => m.App);
}

// The nonce the asset server gave this load's inline style element; components that must add a
// style element of their own reuse it, so the security policy admits them too.
export function styleNonce(): string | undefined {
  const element = document.querySelector<HTMLStyleElement>("style[nonce]");
  return element?.nonce || undefined;
}

// Calls `onRendered` once the tree beside it has been committed to the document for the first time.
function AfterFirstRender({ onRendered }: { onRendered: () => void }): null {
  useEffect(() => {
    onRendered();
  }, [onRendered]);
  return null;
}

function failingView(error: unknown): ComponentType {
  return function FailedView(): never {
    throw error;
  };
}

export async function startFrontEnd(view: ViewName): Promise<void> {
  markStartup("view-script");
  let reporter: CrashReporter | null = null;
  // The crash-report client is a chunk several times the size of the view's own. Fetched and parsed
  // while the view loads, it held up the workspace's presentation and its first render by tens of
  // milliseconds, and right after the first render it still held up the painting of the screen that
  // render leads to (the workspace's first screen waits for the account). It loads once the view has
  // rendered (or failed to) and the page is idle, as the analytics client does. What happens before
  // then is kept by the page's early recorder, which the client reports from when it starts.
  let viewRendered = () => {};
  const rendered = new Promise<void>((resolve) => {
    viewRendered = resolve;
  });
  void rendered
    .then(() => whenIdle())
    .then(() => import("../diagnostics/crash"))
    .then((module) => module.initDiagnostics())
    .then(
      (client) => {
        reporter = client;
      },
      (error: unknown) => {
        // Nothing will report what the recorder kept: it stops.
        takeEarlyRecords();
        console.error("Could not initialize diagnostics", error);
      },
    );

  const theme = initTheme();
  const [View] = await Promise.all([
    loadViewComponent(view)
      .finally(() => markStartup("view-code"))
      .catch((error: unknown) => failingView(error)),
    initTranslations()
      .finally(() => markStartup("translations"))
      .catch((error: unknown) => console.error("Could not load translations", error)),
    theme.finally(() => markStartup("theme")).catch((error: unknown) => console.error("Could not apply the Tolvek theme", error)),
  ]);
  markStartup("view");

  const report = (error: unknown, info: ErrorInfo) => {
    if (reporter) reporter.handleReactError(error, info);
    else if (!holdReactError(error, info)) console.error(error);
  };
  try {
    const root = createRoot(document.getElementById("root")!, {
      onUncaughtError: report,
      onCaughtError: report,
      onRecoverableError: report,
    });
    root.render(
      <StrictMode>
        <CSPProvider nonce={styleNonce()}>
          <WindowErrorBoundary window={view}>
            <View />
          </WindowErrorBoundary>
          <AfterFirstRender onRendered={viewRendered} />
        </CSPProvider>
      </StrictMode>,
    );
  } catch (error) {
    // A render that cannot even begin still leaves the page its crash reports.
    viewRendered();
    throw error;
  }
}
