// The core's application status (platform, how captures see our windows, the backdrop), read once
// when a view mounts. The command has no failure of its own; one that fails anyway is logged and the
// view gets its `fallback`, or keeps waiting on null without one.
import { useEffect, useRef, useState } from "react";
import type { AppStatus } from "../records/application";
import { invokeCommand } from "./invoke";

export function useAppStatus(fallback: AppStatus | null = null): AppStatus | null {
  const [status, setStatus] = useState<AppStatus | null>(null);
  // Read once: a fallback given afresh on each render does not read it again.
  const unreadable = useRef(fallback);
  useEffect(() => {
    let live = true;
    invokeCommand("app_status").then(
      (value) => live && setStatus(value ?? unreadable.current),
      (error: unknown) => {
        console.error("Could not read app status", error);
        if (live) setStatus(unreadable.current);
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return status;
}
