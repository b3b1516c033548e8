// The interface language a window starts in: the language setting, or the system's for "auto".
import { bridge } from "../bridge/api";
import { invokeCommand } from "../bridge/invoke";
import { isLanguageSetting, type LanguageCode } from "./languages";

export async function readSystemLocale(): Promise<string | null> {
  try {
    const locale = await bridge().invoke<string | null>("plugin:os|locale");
    return typeof locale === "string" && locale ? locale : null;
  } catch {
    return null;
  }
}

export async function readLanguageSetting(): Promise<unknown> {
  try {
    const settings = await invokeCommand("load_settings_state");
    return settings?.application?.language;
  } catch {
    return "auto";
  }
}

export function languageOf(setting: unknown, systemLanguage: LanguageCode): LanguageCode {
  const value = isLanguageSetting(setting) ? setting : "auto";
  return value === "auto" ? systemLanguage : value;
}
