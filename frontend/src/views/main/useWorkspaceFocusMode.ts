// Focus Mode as the workspace sees it: the core keeps the mode (it survives a reload), the page
// switches it behind a fade, exchanges the two window frames and applies the Focus appearance.
import { useCallback, useEffect, useRef, useState, type MutableRefObject, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { invokeCommand } from "../../bridge/invoke";
import { trackEvent } from "../../diagnostics/analytics";
import type { SettingsState } from "../../records/settings";
import { setThemeOverride } from "../../theme/theme";
import {
  fadeSurface,
  focusFadeInMs,
  focusFadeOutMs,
  focusModeErrorKey,
  geometryToSend,
  nextFrame,
  prefersReducedMotion,
  withLeftFrame,
} from "../../workspace/focus-mode";
import { usesWindowsLayout } from "../../workspace/layout";
import { workspaceNotices } from "../../workspace/notices";

type Update = (updater: (current: SettingsState) => SettingsState) => void;

export interface FocusModeState {
  active: boolean;
  activeRef: MutableRefObject<boolean>;
  busy: boolean;
  transitioning: MutableRefObject<boolean>;
  revision: MutableRefObject<number>;
  surfaceRef: RefObject<HTMLElement | null>;
  toggle: () => void;
}

export function useWorkspaceFocusMode(options: {
  platform: string;
  settings: SettingsState;
  resetRevision: number;
  updateSettings: Update;
}): FocusModeState {
  const { t } = useTranslation();
  const [active, setActive] = useState(false);
  const [busy, setBusy] = useState(true);
  const activeRef = useRef(false);
  const transitioning = useRef(true);
  const revision = useRef(0);
  const surfaceRef = useRef<HTMLElement | null>(null);
  const mounted = useRef(true);
  const latest = useRef(options);
  latest.current = options;

  const fail = useCallback(
    (error: unknown) => {
      console.error("Could not change Focus Mode", error);
      workspaceNotices.show("session", { tone: "error", content: { type: "message", message: t(focusModeErrorKey(error)) } });
    },
    [t],
  );
  const failRef = useRef(fail);
  failRef.current = fail;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Start-up read, and again after a settings reset.
  useEffect(() => {
    transitioning.current = true;
    setBusy(true);
    revision.current += 1;
    invokeCommand("fade_workspace_window", { durationMs: 0, visible: true }).catch(() => undefined);
    invokeCommand("get_workspace_focus_mode")
      .then(
        (value) => {
          if (!mounted.current) return;
          activeRef.current = value === true;
          setActive(value === true);
        },
        (error: unknown) => mounted.current && failRef.current(error),
      )
      .finally(() => {
        if (!mounted.current) return;
        transitioning.current = false;
        setBusy(false);
      });
  }, [options.resetRevision]);

  const toggle = useCallback(() => {
    if (transitioning.current) return;
    transitioning.current = true;
    setBusy(true);
    revision.current += 1;
    const target = !activeRef.current;
    const { settings, platform } = latest.current;
    const geometry = geometryToSend(settings, target);
    const surface = surfaceRef.current;
    const fades = surface !== null && !prefersReducedMotion();
    // The core's own window fade exists only outside the Windows branch, which Linux takes.
    const native = usesWindowsLayout(platform)
      ? null
      : (durationMs: number, visible: boolean) => invokeCommand("fade_workspace_window", { durationMs, visible });
    void (async () => {
      try {
        if (fades) await fadeSurface({ surface, visible: false, durationMs: focusFadeOutMs, native });
        try {
          const left = await invokeCommand("set_workspace_focus_mode", { active: target, geometry, blur: settings.focusMode.blur === true });
          if (!mounted.current) return;
          trackEvent("mode_toggled", { mode: "focus", enabled: target });
          activeRef.current = target;
          setActive(target);
          latest.current.updateSettings((current) => withLeftFrame(current, target, left));
        } catch (error) {
          if (mounted.current) failRef.current(error);
        }
        if (fades && mounted.current) {
          await nextFrame();
          await nextFrame();
          await fadeSurface({ surface, visible: true, durationMs: focusFadeInMs, native });
        }
      } finally {
        surface?.style.removeProperty("opacity");
        if (mounted.current) {
          transitioning.current = false;
          setBusy(false);
        }
      }
    })();
  }, []);

  // Focus Mode's own theme.
  const darkMode = options.settings.focusMode.darkMode === true;
  useEffect(() => {
    setThemeOverride(active && darkMode ? "dark" : null);
  }, [active, darkMode]);
  useEffect(() => () => setThemeOverride(null), []);
  useEffect(() => {
    invokeCommand("set_workspace_focus_theme", { dark: darkMode }).catch((error: unknown) => failRef.current(error));
  }, [darkMode]);

  const blur = options.settings.focusMode.blur === true;
  useEffect(() => {
    if (!active) return;
    invokeCommand("set_workspace_focus_appearance", { blur }).catch((error: unknown) => failRef.current(error));
  }, [active, blur]);

  return { active, activeRef, busy, transitioning, revision, surfaceRef, toggle };
}
