// The workspace window's capture hook: one controller for the window's life, wired to the bridge.
import { useEffect, useState, useSyncExternalStore } from "react";
import { bridge } from "../bridge/api";
import { invokeCommand } from "../bridge/invoke";
import { bridgeCloudDeps, operationStorage } from "../cloud/actions";
import { requireSignedInAccount } from "../cloud/sign-in-gate";
import { setContextPreparation } from "../context/preparation";
import { trackEvent } from "../diagnostics/analytics";
import { CaptureController, type CaptureDeps } from "./controller";

export function bridgeCaptureDeps(): CaptureDeps {
  return {
    invoke: invokeCommand,
    createChannel: (onmessage) => bridge().createChannel(onmessage),
    listen: (event, handler) => bridge().listen(event, () => handler()),
    nextFrame: () => new Promise((resolve) => requestAnimationFrame(() => resolve())),
    now: () => performance.now(),
    track: trackEvent,
    log: (message, error) => console.error(message, error),
    requireSignedIn: (signal) => requireSignedInAccount(signal, "session"),
    operationStorage,
    cloud: bridgeCloudDeps(),
  };
}

export function useCaptureAnalysis(engaged: boolean, owner: string | null = null) {
  const [controller] = useState(() => new CaptureController(bridgeCaptureDeps()));
  useEffect(() => {
    controller.mount();
    // The context sidebar prepares the project's AI context through this window's capture flow, so
    // that a capture finds it ready and a context change is prepared again in the background.
    const preparation = {
      prepare: (projectId: string) => controller.prepareProjectContext(projectId),
      schedule: (projectId: string) => controller.schedulePrepareProjectContext(projectId),
    };
    setContextPreparation(preparation);
    return () => {
      setContextPreparation(null, preparation);
      controller.unmount();
    };
  }, [controller]);
  useEffect(() => controller.setOwner(owner), [controller, owner]);
  useEffect(() => controller.setEngaged(engaged), [controller, engaged]);
  const state = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  return { state, controller };
}
