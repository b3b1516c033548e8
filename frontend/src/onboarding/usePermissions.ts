// The screen and system-audio permissions as the core's probes report them: checked when enabled and
// after every request; one request at a time; only the latest check counts. A focus of the window
// checks again only where asked for (`recheckOnFocus`, the Settings window) and only while a
// permission is missing: the screen probe takes a capture, and one on every focus would run while the
// user switches windows and types. With everything granted a focus checks nothing; whoever fixed a
// permission elsewhere comes back to a window that finds it, or asks again with Allow.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { localizeCommandError } from "../bridge/errors";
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

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error ?? ""));

export interface PermissionsOptions {
  // Check again whenever the window gains focus while a permission is not granted.
  recheckOnFocus?: boolean;
}

export function usePermissions(enabled: boolean, { recheckOnFocus = false }: PermissionsOptions = {}): PermissionsHook {
  const { t } = useTranslation();
  const [permissions, setPermissions] = useState<PermissionStates | null>(null);
  const [checking, setChecking] = useState(false);
  const [busy, setBusy] = useState<PermissionKind | null>(null);
  const [requestError, setRequestError] = useState<string | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const generation = useRef(0);
  const requesting = useRef(false);
  const mounted = useRef(true);
  // Whether the latest answer had everything granted, for the focus check.
  const allGranted = useRef(false);

  const check = useCallback(async () => {
    const mine = ++generation.current;
    setChecking(true);
    try {
      const answer = await invokeCommand("onboarding_permissions");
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
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (enabled) void check();
  }, [enabled, check]);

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
