// Keeps the workspace window's size, position and maximised state in the settings, and lets the
// panes give way when the window becomes narrow. In Focus Mode the frame goes to the Focus Mode
// fields; nothing is stored while Focus Mode switches or when a switch happened after the event, so
// one mode's frame never lands in the other's fields.
import { useEffect, useRef, useState } from "react";
import { bridge } from "../../bridge/api";
import { windowMovedEvent, windowResizedEvent, type WindowPosition, type WindowSize } from "../../bridge/window-events";
import { settingsDefaults } from "../../settings/model";
import type { PrompterSettings, SettingsState } from "../../records/settings";
import { autoCollapsePanes, isParkedPosition, isPersistableSize, storedFocusSize, storedWorkspaceSize } from "../../workspace/layout";

const quietMs = 240;

type Update = (updater: (current: SettingsState) => SettingsState) => void;

export interface AutoCollapseMarks {
  sidebar: boolean;
  context: boolean;
}

function windowCall<T>(operation: string): Promise<T> {
  return bridge().invoke<T>(`plugin:window|${operation}`);
}

async function windowState() {
  const [fullscreen, maximized, visible, minimized] = await Promise.all([
    windowCall<boolean>("is_fullscreen"),
    windowCall<boolean>("is_maximized"),
    windowCall<boolean>("is_visible"),
    windowCall<boolean>("is_minimized"),
  ]);
  return { fullscreen, maximized, visible, minimized };
}

// What the geometry needs of Focus Mode: whether it is on and switching, and its switch counter.
export interface FocusModeRefs {
  activeRef: { current: boolean };
  transitioning: { current: boolean };
  revision: { current: number };
}

function withFocusMode(current: SettingsState, fields: Partial<SettingsState["focusMode"]>): SettingsState {
  const changed = (Object.keys(fields) as (keyof SettingsState["focusMode"])[]).some((field) => current.focusMode[field] !== fields[field]);
  return changed ? { ...current, focusMode: { ...current.focusMode, ...fields } } : current;
}

function withPrompter(current: SettingsState, fields: Partial<PrompterSettings>): SettingsState {
  const changed = (Object.keys(fields) as (keyof PrompterSettings)[]).some((field) => current.prompter[field] !== fields[field]);
  return changed ? { ...current, prompter: { ...current.prompter, ...fields } } : current;
}

export function useWorkspaceGeometry(options: {
  settings: SettingsState;
  updateSettings: Update;
  platform: string;
  marks: { current: AutoCollapseMarks };
  focus: FocusModeRefs;
}): { fullscreen: boolean } {
  const [fullscreen, setFullscreen] = useState(false);
  const latest = useRef(options);
  latest.current = options;

  useEffect(() => {
    let live = true;
    let moveTimer: ReturnType<typeof setTimeout> | undefined;
    let resizeTimer: ReturnType<typeof setTimeout> | undefined;
    const unlisteners: (() => void)[] = [];
    const readFullscreen = () =>
      windowCall<boolean>("is_fullscreen").then(
        (value) => live && setFullscreen(value === true),
        (error: unknown) => console.error("Could not read the workspace fullscreen state", error),
      );
    void readFullscreen();

    const focusNow = () => latest.current.focus;
    const onMoved = (position: WindowPosition) => {
      if (focusNow().transitioning.current) return;
      const revision = focusNow().revision.current;
      const inFocus = focusNow().activeRef.current;
      clearTimeout(moveTimer);
      moveTimer = setTimeout(() => {
        windowState()
          .then((state) => {
            if (!live || focusNow().transitioning.current || focusNow().revision.current !== revision) return;
            if (state.fullscreen || state.maximized || !state.visible || state.minimized) return;
            if (isParkedPosition(position.x, position.y)) return;
            latest.current.updateSettings((current) =>
              inFocus
                ? withFocusMode(current, { positionX: position.x, positionY: position.y })
                : withPrompter(current, { workspacePositionX: position.x, workspacePositionY: position.y }),
            );
          })
          .catch((error: unknown) => console.error("Could not save the workspace window position", error));
      }, quietMs);
    };

    const onResized = () => {
      void readFullscreen();
      if (focusNow().transitioning.current) return;
      const revision = focusNow().revision.current;
      const inFocus = focusNow().activeRef.current;
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => {
        Promise.all([windowCall<WindowSize>("inner_size"), windowCall<number>("scale_factor"), windowState()])
          .then(([size, scale, state]) => {
            if (!live || focusNow().transitioning.current || focusNow().revision.current !== revision) return;
            if (state.fullscreen || !state.visible || state.minimized) return;
            const { updateSettings, platform, marks } = latest.current;
            if (state.maximized) {
              if (!inFocus) updateSettings((current) => withPrompter(current, { workspaceMaximized: true }));
              return;
            }
            const factor = typeof scale === "number" && scale > 0 ? scale : 1;
            const width = size.width / factor;
            const height = size.height / factor;
            if (!isPersistableSize(width, height, platform)) return;
            if (inFocus) {
              updateSettings((current) => withFocusMode(current, storedFocusSize(width, height)));
              return;
            }
            updateSettings((current) => {
              const sidebarWidth = Number(current.prompter.workspaceSidebarWidth) || settingsDefaults.prompter.workspaceSidebarWidth;
              const contextWidth = Number(current.prompter.workspaceContextWidth) || settingsDefaults.prompter.workspaceContextWidth;
              const panes = autoCollapsePanes(
                width,
                {
                  sidebarOpen: current.prompter.workspaceSidebarOpen === true,
                  contextOpen: current.prompter.workspaceContextSidebarOpen === true,
                  sidebarAutoCollapsed: marks.current.sidebar,
                  contextAutoCollapsed: marks.current.context,
                },
                sidebarWidth,
                contextWidth,
              );
              marks.current = { sidebar: panes.sidebarAutoCollapsed, context: panes.contextAutoCollapsed };
              const stored = storedWorkspaceSize(width, height, platform);
              return withPrompter(current, {
                workspaceSidebarOpen: panes.sidebarOpen,
                workspaceContextSidebarOpen: panes.contextOpen,
                workspaceWidth: stored.width,
                workspaceHeight: stored.height,
                workspaceMaximized: false,
              });
            });
          })
          .catch((error: unknown) => console.error("Could not save the workspace window size", error));
      }, quietMs);
    };

    const listen = <T>(event: string, handler: (payload: T) => void) =>
      bridge()
        .listen<T>(event, (e) => {
          if (live) handler(e.payload);
        })
        .then((unlisten) => (live ? unlisteners.push(unlisten) : unlisten()))
        .catch(() => undefined);
    void listen<WindowPosition>(windowMovedEvent, (position) => {
      if (position && typeof position.x === "number" && typeof position.y === "number") onMoved(position);
    });
    void listen<WindowSize>(windowResizedEvent, () => onResized());
    return () => {
      live = false;
      clearTimeout(moveTimer);
      clearTimeout(resizeTimer);
      for (const unlisten of unlisteners) unlisten();
    };
  }, []);

  return { fullscreen };
}
