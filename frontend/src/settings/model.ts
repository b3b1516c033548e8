// The settings record as the page sees it, and the patch arithmetic of the settings-state hook.
export type Scalar = string | number | boolean | null;
export type Section = Record<string, Scalar>;

export interface SettingsState {
  focusMode: Section;
  application: Section;
  prompter: Section;
  shortcuts: Section;
  [section: string]: Section;
}

export type SettingsPatch = Record<string, Section>;

export const defaultFocusAppearance = { transparency: 30, blur: false, darkMode: true } as const;

export const defaultWindowsShortcuts = {
  toggleFocusMode: "Alt+Super+O",
  toggleWindow: "Alt+Super+A",
  pinTolvek: "Alt+Super+P",
  autopilotCapture: "Alt+Super+S",
  autopilotScreenCapture: "Alt+Super+C",
  voiceAssistant: "Alt+Super+V",
} as const;

export const defaultOtherShortcuts = {
  toggleFocusMode: "Alt+CommandOrControl+F",
  toggleWindow: "Alt+CommandOrControl+W",
  pinTolvek: "Alt+CommandOrControl+P",
  autopilotCapture: "Alt+CommandOrControl+S",
  autopilotScreenCapture: "Alt+CommandOrControl+C",
  voiceAssistant: "Alt+CommandOrControl+L",
} as const;

// Linux shares the Windows shortcut set: the core's defaults are that set on every platform, and the
// page must not show other combinations than the ones the core registers.
export function defaultShortcutsFor(platform: string | null | undefined): Section {
  return platform === "windows" || platform === "linux" ? { ...defaultWindowsShortcuts } : { ...defaultOtherShortcuts };
}

export function defaultSettingsState(platform?: string | null): SettingsState {
  return {
    focusMode: { ...defaultFocusAppearance, width: 560, height: 440, positionX: null, positionY: null },
    application: {
      automaticallyDownloadUpdates: true,
      language: "auto",
      stealthMode: false,
      stealthIntroductionSeen: false,
      contextHintDismissed: false,
      theme: "system",
      voiceCloudDisclosureAccepted: false,
    },
    prompter: {
      workspaceContextSidebarOpen: true,
      workspaceContextWidth: 304,
      workspaceHeight: 660,
      workspaceLayoutVersion: 3,
      workspacePinned: false,
      workspaceSidebarOpen: true,
      workspaceSidebarWidth: 256,
      workspaceWidth: 1168,
      workspacePositionX: null,
      workspacePositionY: null,
      workspaceMaximized: false,
    },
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

export function applyPatch(record: SettingsState, patch: SettingsPatch): SettingsState {
  const next: SettingsState = { ...record };
  for (const [name, section] of Object.entries(patch)) {
    if (isSection(record[name])) next[name] = { ...record[name], ...section };
  }
  return next;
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
