// Settings mirrors the workspace's update state: it asks for it, and sends checks and actions.
import { useCallback, useEffect, useState } from "react";
import { bridge } from "../../bridge/api";

export interface UpdateStatus {
  status: "hidden" | "checking" | "disabled" | "upToDate" | "available" | "downloading" | "ready" | "error";
  version?: string | null;
  progress?: number | null;
}

export function useUpdateRelay() {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  useEffect(() => {
    let gone = false;
    let unlisten: (() => void) | undefined;
    bridge()
      .listen<UpdateStatus>("app-update-status-changed", (event) => {
        if (!gone && event.payload && typeof event.payload.status === "string") setStatus(event.payload);
      })
      .then((remove) => {
        if (gone) return remove();
        unlisten = remove;
        return bridge()
          .emit("app-update-status-requested")
          .catch((error: unknown) => console.error("Could not request the Tolvek update status", error));
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
  const check = useCallback(() => {
    setStatus({ status: "checking" });
    bridge()
      .emit("app-update-check-requested")
      .catch((error: unknown) => {
        console.error("Could not request a Tolvek update check", error);
        setStatus({ status: "error", version: null });
      });
  }, []);
  const runAction = useCallback(() => {
    bridge()
      .emit("app-update-action-requested")
      .catch((error: unknown) => {
        console.error("Could not request a Tolvek update action", error);
        setStatus({ status: "error", version: null });
      });
  }, []);
  return { status, check, runAction };
}
