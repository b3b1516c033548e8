// The interface language a window starts in: the language setting, or the system's for "auto".
import { bridge } from "../bridge/api";
import { invokeCommand } from "../bridge/invoke";
import { isLanguageSetting, resolveSupportedLanguage, type LanguageCode } from "./languages";

type Answer = PromiseSettledResult<unknown>;

async function answerOf(call: () => Promise<unknown>): Promise<Answer> {
  try {
    return { status: "fulfilled", value: await call() };
  } catch (reason) {
    return { status: "rejected", reason };
  }
}

// The system's locale in the core's answer to "plugin:os|locale": none when it failed.
export function localeOf(answer: Answer): string | null {
  return answer.status === "fulfilled" && typeof answer.value === "string" && answer.value ? answer.value : null;
}

// The language setting in the core's answer to `load_settings_state`: "auto" when it failed.
export function languageSettingOf(answer: Answer): unknown {
  if (answer.status === "rejected") return "auto";
  return (answer.value as { application?: { language?: unknown } } | null | undefined)?.application?.language;
}

export async function readSystemLocale(): Promise<string | null> {
  return localeOf(await answerOf(() => bridge().invoke<unknown>("plugin:os|locale")));
}

export async function readLanguageSetting(): Promise<unknown> {
  return languageSettingOf(await answerOf(() => invokeCommand("load_settings_state")));
}

// The language those two answers choose.
export function languageOfAnswers(locale: Answer, settings: Answer): LanguageCode {
  return languageOf(languageSettingOf(settings), resolveSupportedLanguage(localeOf(locale)));
}

export function languageOf(setting: unknown, systemLanguage: LanguageCode): LanguageCode {
  const value = isLanguageSetting(setting) ? setting : "auto";
  return value === "auto" ? systemLanguage : value;
}
