// Ways out of the workspace while the demo runs (Settings, About, quitting, another or a new
// session, a capture shortcut) ask first; confirming ends the demo and then goes on with the action.
import { useCallback, useRef, useState } from "react";
import { errorText } from "../bridge/errors";

export type DemoExitAction = () => unknown;

export interface DemoExitGuard {
  // Runs the action at once when no demo runs; otherwise asks whether to quit the demo first.
  request: (action: DemoExitAction) => void;
  // The "Quit demo?" dialog.
  open: boolean;
  busy: boolean;
  error: string | null;
  confirm: () => Promise<void>;
  dismiss: () => void;
}

export function useDemoExitGuard(running: boolean, cancel: () => Promise<unknown>): DemoExitGuard {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const waiting = useRef<DemoExitAction | null>(null);
  const confirming = useRef(false);
  const live = useRef({ running, cancel });
  live.current = { running, cancel };

  const request = useCallback((action: DemoExitAction) => {
    if (waiting.current || confirming.current) return;
    if (!live.current.running) {
      Promise.resolve(action()).catch((failure: unknown) => console.error("Could not carry out the action", failure));
      return;
    }
    waiting.current = action;
    setError(null);
    setOpen(true);
  }, []);

  const dismiss = useCallback(() => {
    if (confirming.current) return;
    waiting.current = null;
    setOpen(false);
    setError(null);
  }, []);

  const confirm = useCallback(async () => {
    const action = waiting.current;
    if (!action || confirming.current) return;
    confirming.current = true;
    setBusy(true);
    setError(null);
    try {
      await live.current.cancel();
      await action();
      waiting.current = null;
      setOpen(false);
    } catch (failure) {
      setError(errorText(failure) || String(failure));
    } finally {
      confirming.current = false;
      setBusy(false);
    }
  }, []);

  return { request, open, busy, error, confirm, dismiss };
}
