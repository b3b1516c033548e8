// Before the program restarts into an update: the question when Listen or an answer would be cut
// off, and the preparation (stop what runs, then wait for every pending save).
import { useCallback, useEffect, useRef, useState } from "react";
import { bridge } from "../bridge/api";
import { invokeCommand } from "../bridge/invoke";

export type RestartBlocker = "listen" | "analysis" | null;

export interface RestartConfirmationInput {
  // Read when the question is asked.
  blocker: RestartBlocker;
  cancelAnalysis: () => void;
  cancelRegeneration: () => void;
  // The pending saves to wait for (sessions, project contexts, settings).
  flushes: () => Promise<unknown>[];
  platform: string;
  stopListen: () => Promise<void>;
}

export interface OpenConfirmation {
  reason: "listen" | "analysis";
  resolve: (answer: boolean) => void;
}

export interface WindowDeps {
  isVisible: () => Promise<boolean>;
  isMinimized: () => Promise<boolean>;
  toggleWorkspace: () => Promise<unknown>;
}

const bridgeWindow: WindowDeps = {
  isVisible: () => bridge().invoke<boolean>("plugin:window|is_visible"),
  isMinimized: () => bridge().invoke<boolean>("plugin:window|is_minimized"),
  toggleWorkspace: () => invokeCommand("toggle_workspace_window"),
};

// The workspace comes forward for the question when it is hidden or minimised.
async function bringWorkspaceForward(windowDeps: WindowDeps): Promise<void> {
  try {
    const [visible, minimized] = await Promise.all([windowDeps.isVisible(), windowDeps.isMinimized()]);
    if (!visible || minimized) await windowDeps.toggleWorkspace();
  } catch (error) {
    console.error("Could not show the workspace for the restart question", error);
  }
}

export function useRestartConfirmation(input: RestartConfirmationInput, windowDeps: WindowDeps = bridgeWindow) {
  const latest = useRef(input);
  latest.current = input;
  const [open, setOpen] = useState<OpenConfirmation | null>(null);
  const openRef = useRef<OpenConfirmation | null>(null);

  const replace = useCallback((next: OpenConfirmation | null) => {
    // A question that is replaced is answered "no".
    openRef.current?.resolve(false);
    openRef.current = next;
    setOpen(next);
  }, []);

  // Still open when the workspace goes: "no".
  useEffect(
    () => () => {
      openRef.current?.resolve(false);
      openRef.current = null;
    },
    [],
  );

  const confirmRestart = useCallback(async (): Promise<boolean> => {
    const reason = latest.current.blocker;
    if (!reason) return true;
    await bringWorkspaceForward(windowDeps);
    return new Promise<boolean>((resolve) => {
      let answered = false;
      const once = (answer: boolean) => {
        if (answered) return;
        answered = true;
        resolve(answer);
      };
      replace({ reason, resolve: once });
    });
  }, [replace, windowDeps]);

  const answerRestartConfirmation = useCallback((answer: boolean) => {
    const current = openRef.current;
    openRef.current = null;
    setOpen(null);
    current?.resolve(answer);
  }, []);

  const prepareForRestart = useCallback(async (): Promise<void> => {
    const now = latest.current;
    if (now.blocker === "listen") await now.stopListen();
    else if (now.blocker === "analysis") {
      now.cancelAnalysis();
      now.cancelRegeneration();
    }
    await Promise.all(now.flushes());
  }, []);

  return { confirmRestart, prepareForRestart, confirmation: open, answerRestartConfirmation };
}
