// The settings-state hook: the window's view of the settings with its own unsaved changes on top.
import { useEffect, useState, useSyncExternalStore } from "react";
import { bridge } from "../bridge/api";
import { invokeCommand } from "../bridge/invoke";
import { getPlatform } from "../bridge/platform";
import { SettingsStateController, type SettingsDeps, type SettingsOptions } from "./controller";
import type { SettingsState } from "../records/settings";

export function bridgeSettingsDeps(): SettingsDeps {
  return {
    invoke: invokeCommand,
    listen: (event, handler) => bridge().listen(event, handler),
    emit: (event, payload) => bridge().emit(event, payload),
    platform: getPlatform,
    newId: () => crypto.randomUUID(),
  };
}

export interface SettingsStateHook {
  settings: SettingsState;
  isLoaded: boolean;
  resetRevision: number;
  // A change held in this window because the core could not read it, as a sentence for the user.
  saveError: string | null;
  updateSettings: (updater: (current: SettingsState) => SettingsState) => void;
  flushSettings: () => Promise<void>;
  discardPendingSettings: () => void;
  resetSettings: () => Promise<void>;
}

export function useSettingsState(options: SettingsOptions = {}, deps?: SettingsDeps): SettingsStateHook {
  const [controller] = useState(() => new SettingsStateController(deps ?? bridgeSettingsDeps(), options));
  useEffect(() => {
    void controller.start();
    return () => controller.end();
  }, [controller]);
  const snapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  return {
    settings: snapshot.settings,
    isLoaded: snapshot.isLoaded,
    resetRevision: snapshot.resetRevision,
    saveError: snapshot.saveError,
    updateSettings: controller.update,
    flushSettings: controller.flush,
    discardPendingSettings: controller.discard,
    resetSettings: controller.reset,
  };
}
