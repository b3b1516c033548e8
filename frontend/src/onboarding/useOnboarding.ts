// First-time setup: the stored progress, which follows `onboarding-changed`, and its two actions
// (navigate, complete), one at a time and never while a permission is being requested.
import { useCallback, useEffect, useRef, useState } from "react";
import { bridge } from "../bridge/api";
import { invokeCommand } from "../bridge/invoke";
import { trackEvent } from "../diagnostics/analytics";
import { isProgress } from "./model";
import type { OnboardingProgress } from "../records/onboarding";
import { usePermissions, type PermissionsHook } from "./usePermissions";
import { errorText } from "../bridge/errors";

export interface OnboardingHook extends PermissionsHook {
  progress: OnboardingProgress | null;
  load: () => Promise<void>;
  navigate: (step: number, deferred?: boolean) => Promise<void>;
  complete: (before: () => Promise<void>) => Promise<void>;
  // The failure of loading, moving between steps or completing, without the permission rows' own.
  stepError: string | null;
}

export function useOnboarding(): OnboardingHook {
  const [progress, setProgress] = useState<OnboardingProgress | null>(null);
  const [busy, setBusy] = useState<"navigate" | "complete" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const acting = useRef(false);
  const mounted = useRef(true);
  const permissions = usePermissions(progress !== null && !progress.completed);
  const permissionBusy = useRef(permissions.busy);
  permissionBusy.current = permissions.busy;

  const load = useCallback(async () => {
    setError(null);
    try {
      const answer = await invokeCommand("onboarding_progress");
      if (mounted.current) setProgress(answer);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    let active = true;
    let off: (() => void) | undefined;
    bridge()
      .listen<OnboardingProgress>("onboarding-changed", (event) => {
        if (isProgress(event.payload)) setProgress(event.payload);
      })
      .then(
        (remove) => (active ? (off = remove) : remove()),
        (failure: unknown) => console.error("Could not follow onboarding changes", failure),
      );
    void load();
    return () => {
      active = false;
      mounted.current = false;
      off?.();
    };
  }, [load]);

  const act = useCallback(async (kind: "navigate" | "complete", body: () => Promise<void>) => {
    if (acting.current || permissionBusy.current) return;
    acting.current = true;
    setBusy(kind);
    setError(null);
    try {
      await body();
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      acting.current = false;
      if (mounted.current) setBusy(null);
    }
  }, []);

  const navigate = useCallback(
    (step: number, deferred = false) =>
      act("navigate", async () => {
        const next = await invokeCommand("onboarding_navigate", { step, deferred });
        trackEvent("onboarding_step", { step: next.step, deferred: next.deferred });
        if (mounted.current) setProgress(next);
      }),
    [act],
  );

  const complete = useCallback(
    (before: () => Promise<void>) =>
      act("complete", async () => {
        await before();
        const next = await invokeCommand("onboarding_complete");
        trackEvent("onboarding_completed");
        if (mounted.current) setProgress(next);
      }),
    [act],
  );

  return {
    ...permissions,
    progress,
    load,
    navigate,
    complete,
    busy: busy ?? permissions.busy,
    error: error ?? permissions.error,
    stepError: error,
  };
}
