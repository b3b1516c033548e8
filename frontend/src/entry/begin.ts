// What every window does as its document starts, before the view's own script has loaded: the
// analytics of its opening, the listener for the exit request and, for the workspace, its
// presentation. Nothing here needs React, so that none of it waits for React to load.
import { bridge } from "../bridge/api";
import { installExitSaves } from "../bridge/exit-saves";
import { markStartup, presentWorkspaceWindow, setFirstWorkspacePresentationListener, waitUntilShown } from "../bridge/present";
import { trackEvent, trackWindowOpened, workspaceRestoreSources } from "../diagnostics/analytics";
import { initTheme } from "../theme/theme";
import type { ViewName } from "./view";

// Resolves once the workspace's presentation is over (shown, or failed), at once for other windows.
// The workspace is presented in its theme (`themed`: already, else once it is read), with its first
// screen when `firstScreen` draws one.
export function beginWindow(view: ViewName, firstScreen: Promise<unknown>, themed = false): Promise<void> {
  markStartup("script");
  // Settings may be made ahead of its request, hidden: it counts as opened once it is shown.
  if (view === "main") trackWindowOpened(view);
  else void waitUntilShown().then(() => trackWindowOpened(view));
  setFirstWorkspacePresentationListener(() => trackEvent("window_presented", { window: "main" }));
  Promise.resolve()
    .then(() => installExitSaves())
    .catch((error: unknown) => console.error("Could not listen for the exit request", error));
  if (view !== "main") return Promise.resolve();

  const subscription = Promise.resolve()
    .then(() =>
      bridge().listen<unknown>("workspace-restored", (event) => {
        const source = event.payload;
        if (typeof source === "string" && (workspaceRestoreSources as readonly string[]).includes(source)) {
          trackEvent("window_restored", { source });
        }
      }),
    )
    .catch(() => undefined);
  const theme = initTheme();
  return Promise.all([themed ? undefined : theme, subscription, firstScreen.catch(() => undefined)])
    .then(() => presentWorkspaceWindow())
    .catch((error: unknown) => console.error("Could not present Tolvek window", error));
}
