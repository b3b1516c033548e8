// The main window's root: the workspace once the settings and the application status are known.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invokeCommand } from "../../bridge/invoke";
import type { AppStatus } from "../../bridge/platform";
import { useSettingsState } from "../../settings/useSettingsState";
import { showWorkspaceError } from "../../workspace/errors";
import { Workspace } from "./Workspace";
import "./workspace.css";
import "./workspace-parts.css";

function useAppStatus(): AppStatus | null {
  const [status, setStatus] = useState<AppStatus | null>(null);
  useEffect(() => {
    let live = true;
    invokeCommand<AppStatus>("app_status").then(
      (value) => live && setStatus(value),
      (error: unknown) => {
        console.error("Could not read app status", error);
        if (live) setStatus({ platform: "unknown", contentProtected: false, focusable: true, windowsBackdrop: false, captureShowsBlankWindow: false });
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return status;
}

export function App() {
  // The workspace has no way to discard its changes, so a change the core refuses twice is dropped
  // instead of blocking every later save.
  const { settings, isLoaded, updateSettings, saveError } = useSettingsState({ dropRepeatedlyRefused: true });
  const status = useAppStatus();
  const { t } = useTranslation();
  // A setting held here because the core could not read it is told once.
  useEffect(() => {
    if (saveError) showWorkspaceError(saveError, saveError, t);
  }, [saveError, t]);
  if (!isLoaded || !status) return <div className="prompter-stage placement-stage-free" aria-busy="true" />;
  return (
    <Workspace
      platform={status.platform}
      windowsBackdrop={status.windowsBackdrop === true}
      captureShowsBlankWindow={status.captureShowsBlankWindow === true}
      userId={null}
      email={null}
      settings={settings}
      updateSettings={updateSettings}
    />
  );
}
