// The interface language a window starts in: the language setting, or the system's for "auto".
import { bridge } from "../bridge/api";
import { invokeCommand } from "../bridge/invoke";
import { isLanguageSetting, type LanguageCode } from "./languages";

// The system's locale in the core's answer to "plugin:os|locale".
export function localeOf(answer: unknown): string | null {
  return typeof answer === "string" && answer ? answer : null;
}

// The language setting in the settings state.
export function languageSettingOf(settings: unknown): unknown {
  return (settings as { application?: { language?: unknown } } | null | undefined)?.application?.language;
}

export async function readSystemLocale(): Promise<string | null> {
  try {
    return localeOf(await bridge().invoke<string | null>("plugin:os|locale"));
  } catch {
    return null;
  }
}

export async function readLanguageSetting(): Promise<unknown> {
  try {
    return languageSettingOf(await invokeCommand("load_settings_state"));
  } catch {
    return "auto";
  }
}

export function languageOf(setting: unknown, systemLanguage: LanguageCode): LanguageCode {
  const value = isLanguageSetting(setting) ? setting : "auto";
  return value === "auto" ? systemLanguage : value;
}
