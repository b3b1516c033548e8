// The theme runtime: applies the chosen theme to the document element before the first render and
// follows settings events, the system appearance and the Focus Mode override.
import { bridge } from "../bridge/api";
import { invokeCommand } from "../bridge/invoke";

export type ThemeSetting = "system" | "light" | "dark";
export type EffectiveTheme = "light" | "dark";

interface SettingsLike {
  application?: { theme?: unknown };
}

let setting: ThemeSetting = "system";
let override: EffectiveTheme | null = null;
let media: MediaQueryList | undefined;
let setup: Promise<void> | undefined;

export function themeSettingOf(value: unknown): ThemeSetting {
  return value === "light" || value === "dark" || value === "system" ? value : "system";
}

export function effectiveTheme(): EffectiveTheme {
  if (override) return override;
  if (setting === "system") return media?.matches ? "dark" : "light";
  return setting;
}

export function applyTheme(): void {
  const theme = effectiveTheme();
  const root = document.documentElement;
  root.classList.toggle("dark", theme === "dark");
  root.setAttribute("data-theme", theme);
  // A CSSOM write, which the page's security policy allows (a style attribute in markup it would not).
  root.style.colorScheme = theme;
}

export function setThemeOverride(theme: EffectiveTheme | null): void {
  override = theme;
  applyTheme();
}

function store(record: SettingsLike | null | undefined): void {
  setting = themeSettingOf(record?.application?.theme);
  applyTheme();
}

// The theme from settings already at hand (the ones the document carries), applied at once; the
// set-up still reads them, and follows their changes.
export function seedTheme(record: SettingsLike | null | undefined): void {
  media ??= window.matchMedia("(prefers-color-scheme: dark)");
  store(record);
}

async function setUp(): Promise<void> {
  media ??= window.matchMedia("(prefers-color-scheme: dark)");
  try {
    store(await invokeCommand("load_settings_state"));
  } catch {
    store(null);
  }
  media.addEventListener("change", () => {
    if (setting === "system") applyTheme();
  });
  await Promise.all([
    bridge().listen<SettingsLike>("settings-changed", (event) => store(event.payload)),
    bridge().listen<SettingsLike>("settings-reset", (event) => store(event.payload)),
    bridge().listen<{ settings?: SettingsLike }>("settings-preview-changed", (event) => store(event.payload?.settings)),
  ]);
}

export function initTheme(): Promise<void> {
  setup ??= setUp();
  return setup;
}

export function resetThemeForTests(): void {
  setting = "system";
  override = null;
  media = undefined;
  setup = undefined;
}
