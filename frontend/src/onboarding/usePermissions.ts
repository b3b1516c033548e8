// The screen and system-audio permissions as the core's probes report them: checked when enabled and
// after every request; one request at a time; only the latest check counts. A focus of the window
// checks again only where asked for (`recheckOnFocus`, the Settings window) and only while a
// permission is missing: the screen probe takes a capture, and one on every focus would run while the
// user switches windows and types. With everything granted a focus checks nothing; whoever fixed a
// permission elsewhere comes back to a window that finds it, or asks again with Allow. A view shown
// again and again in one page (a tab of the Settings window) shares a `PermissionsMemory`: the first
// showing checks, the later ones show the latest answer at once and check only on a focus or an Allow.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText, localizeCommandError } from "../bridge/errors";
import { invokeCommand } from "../bridge/invoke";
import { allPermissionsReady } from "./model";
import type { PermissionKind, PermissionStates } from "../records/onboarding";

export interface PermissionsHook {
  permissions: PermissionStates | null;
  permissionsReady: boolean;
  checkingPermissions: boolean;
  busy: PermissionKind | string | null;
  error: string | null;
  request: (permission: PermissionKind) => Promise<void>;
}

export interface PermissionsOptions {
  // Check again whenever the window gains focus while a permission is not granted.
  recheckOnFocus?: boolean;
  // Answers kept beyond one mount: with one known (or a check still running) a mount checks nothing.
  memory?: PermissionsMemory;
}

// The latest answer of the checks that share it, and the check still running, if any.
export interface PermissionsMemory {
  answer: PermissionStates | null;
  running: Promise<PermissionStates> | null;
}

export const createPermissionsMemory = (): PermissionsMemory => ({ answer: null, running: null });

// Asks the core, or joins the check already running for a mount; the latest check's answer is kept.
function askPermissions(memory: PermissionsMemory | undefined, join: boolean): Promise<PermissionStates> {
  if (!memory) return invokeCommand("onboarding_permissions");
  if (join && memory.running) return memory.running;
  const run = invokeCommand("onboarding_permissions");
  memory.running = run;
  const settle = (answer: PermissionStates | null) => {
    if (memory.running !== run) return;
    memory.running = null;
    if (answer) memory.answer = answer;
  };
  run.then(settle, () => settle(null));
  return run;
}

export function usePermissions(enabled: boolean, { recheckOnFocus = false, memory }: PermissionsOptions = {}): PermissionsHook {
  const { t } = useTranslation();
  const [permissions, setPermissions] = useState<PermissionStates | null>(() => memory?.answer ?? null);
  const [checking, setChecking] = useState(false);
  const [busy, setBusy] = useState<PermissionKind | null>(null);
  const [requestError, setRequestError] = useState<string | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const generation = useRef(0);
  const requesting = useRef(false);
  const mounted = useRef(true);
  // Whether the latest answer had everything granted, for the focus check.
  const allGranted = useRef(memory?.answer ? allPermissionsReady(memory.answer) : false);

  const check = useCallback(async (join = false) => {
    const mine = ++generation.current;
    setChecking(true);
    try {
      const answer = await askPermissions(memory, join);
      if (!mounted.current || mine !== generation.current) return;
      setPermissions(answer);
      allGranted.current = allPermissionsReady(answer);
      setLoadError(null);
      if (allPermissionsReady(answer)) setRequestError(null);
    } catch (error) {
      if (!mounted.current || mine !== generation.current) return;
      setLoadError(errorText(error));
    } finally {
      if (mounted.current && mine === generation.current) setChecking(false);
    }
  }, [memory]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (enabled && !memory?.answer) void check(true);
  }, [enabled, check, memory]);

  useEffect(() => {
    if (!enabled || !recheckOnFocus) return;
    const onFocus = () => {
      if (!allGranted.current && !requesting.current) void check();
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [enabled, recheckOnFocus, check]);

  const request = useCallback(
    async (permission: PermissionKind) => {
      if (requesting.current) return;
      requesting.current = true;
      setBusy(permission);
      setRequestError(null);
      try {
        await invokeCommand("onboarding_request_permission", { permission });
      } catch (error) {
        if (mounted.current) setRequestError(errorText(error));
      } finally {
        requesting.current = false;
        if (mounted.current) setBusy(null);
      }
      await check();
    },
    [check],
  );

  const raw = requestError ?? loadError;
  return {
    permissions,
    permissionsReady: permissions !== null && !checking && allPermissionsReady(permissions),
    checkingPermissions: checking,
    busy,
    error: raw ? localizeCommandError(raw, t) : null,
    request,
  };
}
