// The permission gate of a deferred setup: the first capture or Listen that needs a permission not
// yet confirmed in this workspace asks for it in a prompt, and runs once it is granted.
import { createElement, useCallback, useRef, useState, type ReactElement } from "react";
import { invokeCommand } from "../bridge/invoke";
import { isPermissionReady } from "./model";
import type { PermissionKind } from "../records/onboarding";
import { PermissionPromptDialog } from "./PermissionPromptDialog";

interface Prompt {
  permission: PermissionKind;
  resume: (() => void) | null;
}

export interface PermissionGate {
  allowed: (permission: PermissionKind) => boolean;
  check: (permission: PermissionKind, resume: () => void) => void;
  offer: (permission: PermissionKind) => void;
  dialog: ReactElement | null;
}

export function usePermissionGate(setupDeferred: boolean, onSetupComplete: () => Promise<void>): PermissionGate {
  const [queue, setQueue] = useState<Prompt[]>([]);
  const queueRef = useRef(queue);
  queueRef.current = queue;
  const allowedSet = useRef(new Set<PermissionKind>());
  const checking = useRef(new Set<PermissionKind>());
  const deferredRef = useRef(setupDeferred);
  deferredRef.current = setupDeferred;

  const enqueue = useCallback((prompt: Prompt) => {
    setQueue((current) => (current.some((p) => p.permission === prompt.permission) ? current : [...current, prompt]));
  }, []);

  const allowed = useCallback((permission: PermissionKind) => !deferredRef.current || allowedSet.current.has(permission), []);

  const check = useCallback(
    (permission: PermissionKind, resume: () => void) => {
      // A prompt already open for it answers this request too; a check begun now would bring the
      // prompt back after the user has closed it.
      if (checking.current.has(permission) || queueRef.current.some((p) => p.permission === permission)) return;
      checking.current.add(permission);
      invokeCommand("onboarding_permissions")
        .then(
          (states) => isPermissionReady(states?.[permission]),
          (error: unknown) => {
            console.error("Could not check permissions", error);
            return true;
          },
        )
        .then((ready) => {
          checking.current.delete(permission);
          if (ready) {
            allowedSet.current.add(permission);
            resume();
          } else {
            enqueue({ permission, resume });
          }
        });
    },
    [enqueue],
  );

  const offer = useCallback(
    (permission: PermissionKind) => {
      allowedSet.current.delete(permission);
      enqueue({ permission, resume: null });
    },
    [enqueue],
  );

  const first = queue[0] ?? null;
  const onCancel = useCallback(() => setQueue((current) => current.slice(1)), []);
  const onContinue = useCallback(
    async (allReady: boolean) => {
      const current = queueRef.current;
      const settled = allReady ? current : current.slice(0, 1);
      for (const prompt of settled) allowedSet.current.add(prompt.permission);
      if (allReady && deferredRef.current) {
        try {
          await onSetupComplete();
        } catch (error) {
          console.error("Could not finish setup", error);
        }
      }
      setQueue((now) => now.filter((prompt) => !settled.includes(prompt)));
      for (const prompt of settled) prompt.resume?.();
    },
    [onSetupComplete],
  );

  const dialog = first
    ? createElement(PermissionPromptDialog, { key: first.permission, permission: first.permission, onContinue, onCancel })
    : null;
  return { allowed, check, offer, dialog };
}
