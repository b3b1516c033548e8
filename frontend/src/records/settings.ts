import type { SettingsSnapshot } from "./contract.generated";

// The settings record as the core writes it: its sections, the patch of changed fields the core
// takes, and the record with the store's revision that the core sends.
export type Scalar = string | number | boolean | null;
export type Section = Record<string, Scalar>;

// The sections as the core writes them (language and theme are checked where they are read).
export type FocusModeSettings = {
  transparency: number;
  darkMode: boolean;
  blur: boolean;
  width: number;
  height: number;
  positionX: number | null;
  positionY: number | null;
};

export type ApplicationSettings = {
  automaticallyDownloadUpdates: boolean;
  language: string;
  voiceCloudDisclosureAccepted: boolean;
  stealthIntroductionSeen: boolean;
  contextHintDismissed: boolean;
  // Null until the user chooses.
  stealthMode: boolean | null;
  theme: string;
};

export type PrompterSettings = {
  workspaceContextSidebarOpen: boolean;
  workspaceContextWidth: number;
  workspaceHeight: number;
  workspaceLayoutVersion: number;
  workspacePinned: boolean;
  workspaceSidebarOpen: boolean;
  workspaceSidebarWidth: number;
  workspaceWidth: number;
  workspacePositionX: number | null;
  workspacePositionY: number | null;
  workspaceMaximized: boolean;
};

// The global shortcuts; the settings model checks that the core's defaults name exactly these.
export type ShortcutAction = "toggleFocusMode" | "toggleWindow" | "pinTolvek" | "autopilotCapture" | "autopilotScreenCapture" | "voiceAssistant";

// The accelerator of each global shortcut; null for one the user cleared.
export type ShortcutSettings = Record<ShortcutAction, string | null>;

export type SettingsState = {
  focusMode: FocusModeSettings;
  application: ApplicationSettings;
  prompter: PrompterSettings;
  shortcuts: ShortcutSettings;
};

// Changed fields by section, as the core takes them.
export type SettingsPatch = Record<string, Section>;

// The record as the core sends it: the sections with the store's revision. Its shortcuts are the
// ones the core has stored, which the page reads against its own list.
export type StoredSettings = SettingsSnapshot;
