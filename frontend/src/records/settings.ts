import type {
  ApplicationSettings as CoreApplicationSettings,
  FocusModeSettings as CoreFocusModeSettings,
  PrompterSettings as CorePrompterSettings,
  SettingsSnapshot,
} from "./contract.generated";

// The settings record as the core writes it: its sections, the patch of changed fields the core
// takes, and the record with the store's revision that the core sends.
export type Scalar = string | number | boolean | null;
export type Section = Record<string, Scalar>;

// The sections as the core writes them (language and theme are checked where they are read): the
// core's records, as plain object types so that each is also a Section.
type Plain<T> = Pick<T, keyof T>;
export type FocusModeSettings = Plain<CoreFocusModeSettings>;
export type ApplicationSettings = Plain<CoreApplicationSettings>;
export type PrompterSettings = Plain<CorePrompterSettings>;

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
