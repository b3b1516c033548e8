// The settings record's defaults, and the patch arithmetic of the settings-state hook. A new
// record's values are those of src/store/settings/settings_defaults.json, the file the core builds
// its own defaults from.
import sharedDefaults from "../../../src/store/settings/settings_defaults.json";
import type { Section, SettingsPatch, SettingsState, ShortcutAction, ShortcutSettings } from "../records/settings";

export type SectionName = keyof SettingsState;

// The record names the shortcuts itself; one that the core's defaults add or drop fails the type
// check here until the record names it too.
type UnlistedShortcuts = Exclude<keyof typeof sharedDefaults.shortcuts, ShortcutAction>;

// The values of a new record; copy a section before changing it.
export const settingsDefaults: Readonly<SettingsState> = sharedDefaults satisfies { shortcuts: Record<UnlistedShortcuts, never> };

export const defaultFocusAppearance = {
  transparency: settingsDefaults.focusMode.transparency,
  blur: settingsDefaults.focusMode.blur,
  darkMode: settingsDefaults.focusMode.darkMode,
} as const;

export const defaultWindowsShortcuts: Readonly<ShortcutSettings> = settingsDefaults.shortcuts;

// The core's earlier defaults, still the set shown on the platforms other than Linux and Windows.
export const defaultOtherShortcuts: Readonly<ShortcutSettings> = {
  toggleFocusMode: "Alt+CommandOrControl+F",
  toggleWindow: "Alt+CommandOrControl+W",
  pinTolvek: "Alt+CommandOrControl+P",
  autopilotCapture: "Alt+CommandOrControl+S",
  autopilotScreenCapture: "Alt+CommandOrControl+C",
  voiceAssistant: "Alt+CommandOrControl+L",
};

// Linux shares the Windows shortcut set: the core's defaults are that set on every platform, and the
// page must not show other combinations than the ones the core registers.
export function defaultShortcutsFor(platform: string | null | undefined): ShortcutSettings {
  return platform === "windows" || platform === "linux" ? { ...defaultWindowsShortcuts } : { ...defaultOtherShortcuts };
}

export function defaultSettingsState(platform?: string | null): SettingsState {
  return {
    focusMode: { ...settingsDefaults.focusMode },
    application: { ...settingsDefaults.application },
    prompter: { ...settingsDefaults.prompter },
    shortcuts: defaultShortcutsFor(platform),
  };
}

function isSection(value: unknown): value is Section {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function diffSettings(previous: Record<string, unknown>, next: Record<string, unknown>): SettingsPatch {
  const patch: SettingsPatch = {};
  for (const [name, section] of Object.entries(next)) {
    if (!isSection(section)) continue;
    const before = isSection(previous[name]) ? (previous[name] as Section) : {};
    const changed: Section = {};
    let any = false;
    for (const [field, value] of Object.entries(section)) {
      if (!Object.is(before[field], value)) {
        changed[field] = value;
        any = true;
      }
    }
    if (any) patch[name] = changed;
  }
  return patch;
}

export function mergePatches(...patches: SettingsPatch[]): SettingsPatch {
  const merged: SettingsPatch = {};
  for (const patch of patches) {
    for (const [name, section] of Object.entries(patch)) {
      merged[name] = { ...(merged[name] ?? {}), ...section };
    }
  }
  return merged;
}

// Patches only sections the record has; a patch cannot add one.
export function applyPatch(record: SettingsState, patch: SettingsPatch): SettingsState {
  const sections: Record<string, unknown> = record;
  const next: Record<string, unknown> = { ...record };
  for (const [name, section] of Object.entries(patch)) {
    const current = sections[name];
    if (isSection(current)) next[name] = { ...current, ...section };
  }
  return next as SettingsState;
}

export function isEmptyPatch(patch: SettingsPatch): boolean {
  return Object.keys(patch).length === 0;
}

// The record without its revision, keeping only the sections.
export function withoutRevision(record: Record<string, unknown>): SettingsState {
  const sections: Record<string, Section> = {};
  for (const [name, value] of Object.entries(record)) {
    if (name !== "revision" && isSection(value)) sections[name] = { ...value };
  }
  return sections as SettingsState;
}
