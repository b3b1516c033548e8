// The update hook of the workspace and the update-required screen: a controller for the life of the
// view, over the core's update commands.
import { useEffect, useState, useSyncExternalStore } from "react";
import { bridge } from "../bridge/api";
import { invokeCommand } from "../bridge/invoke";
import { trackEvent } from "../diagnostics/analytics";
import { UpdateController, type DownloadMessage, type UpdateDeps, type UpdateOptions } from "./controller";

export function bridgeUpdateDeps(): UpdateDeps {
  return {
    checkForUpdate: () => invokeCommand("check_for_update"),
    downloadUpdate: (onMessage) =>
      invokeCommand("download_update", { onEvent: bridge().createChannel<DownloadMessage>(onMessage) }),
    restartToUpdate: () => invokeCommand("restart_to_update"),
    emit: (event, payload) => bridge().emit(event, payload),
    listen: (event, handler) => bridge().listen(event, () => handler()),
    track: (phase, version) => trackEvent("app_update", version === null ? { phase } : { phase, version }),
    log: (message, error) => console.error(message, error),
  };
}

const alwaysRestart = () => Promise.resolve(true);
const nothingToPrepare = () => Promise.resolve();

export function useAppUpdates(
  input: { automaticDownload: boolean; prepareForRestart?: () => Promise<void>; confirmRestart?: () => Promise<boolean> },
  deps?: UpdateDeps,
) {
  const options: UpdateOptions = {
    automaticDownload: input.automaticDownload,
    prepareForRestart: input.prepareForRestart ?? nothingToPrepare,
    confirmRestart: input.confirmRestart ?? alwaysRestart,
  };
  const [controller] = useState(() => new UpdateController(deps ?? bridgeUpdateDeps(), options));
  useEffect(() => controller.start(), [controller]);
  // The latest inputs, so that the action asks and prepares with what the page holds now.
  useEffect(() => controller.setOptions(options));
  const snapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  return {
    state: snapshot.state,
    status: snapshot.status,
    check: (manual: boolean) => controller.check(manual),
    runUpdateAction: () => controller.runUpdateAction(),
    controller,
  };
}
