// The core's application status (platform, how captures see our windows, the backdrop), read once
// when a view mounts. The command has no failure of its own; one that fails anyway is logged and the
// view gets its `fallback`, or keeps waiting on null without one. A view whose document asked for the
// status as it started passes `read`, which hands out that answer instead of asking again.
import { useEffect, useRef, useState } from "react";
import type { AppStatus } from "../records/application";
import { invokeCommand } from "../bridge/invoke";

const askCore = (): Promise<AppStatus | null | undefined> => invokeCommand("app_status");

export function useAppStatus(fallback: AppStatus | null = null, read: () => Promise<AppStatus | null | undefined> = askCore): AppStatus | null {
  const [status, setStatus] = useState<AppStatus | null>(null);
  // Read once: a fallback or reader given afresh on each render does not read it again.
  const unreadable = useRef(fallback);
  const reader = useRef(read);
  useEffect(() => {
    let live = true;
    reader.current().then(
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
