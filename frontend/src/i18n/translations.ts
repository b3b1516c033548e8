// Per-window translation set-up: the chosen catalogue, one-key catalogues for the rest, and live
// relabelling when any window changes the language.
import i18next, { type i18n as I18n, type Resource } from "i18next";
import { initReactI18next } from "react-i18next";
import { bridge } from "../bridge/api";
import english from "./locales/en.json";
import { languageOf, readLanguageSetting, readSystemLocale } from "./language-choice";
import {
  languageCodes,
  noQuestionsDetectedTexts,
  resolveSupportedLanguage,
  type LanguageCode,
} from "./languages";

export type Catalogue = Record<string, unknown>;

const catalogueModules = import.meta.glob<{ default: Catalogue }>(["./locales/*.json", "!./locales/en.json"]);

let loadChunk = (code: LanguageCode): Promise<Catalogue> => {
  const load = catalogueModules[`./locales/${code}.json`];
  if (!load) return Promise.reject(new Error(`No catalogue for ${code}`));
  return load().then((module) => module.default);
};

const loadCache = new Map<LanguageCode, Promise<Catalogue>>();
const loaded = new Set<LanguageCode>(["en"]);
let systemLocale: string | null = null;
let systemLanguage: LanguageCode = "en";
let latestRequest: LanguageCode | undefined;
let setup: Promise<void> | undefined;
let instance: I18n = i18next;

export function translations(): I18n {
  return instance;
}

export function loadCatalogue(code: LanguageCode): Promise<Catalogue> {
  if (code === "en") return Promise.resolve(english);
  const cached = loadCache.get(code);
  if (cached) return cached;
  const pending = loadChunk(code).catch((error: unknown) => {
    loadCache.delete(code);
    throw error;
  });
  loadCache.set(code, pending);
  return pending;
}

export function getSystemLocale(): string | null {
  return systemLocale;
}

export function getSystemLanguage(): LanguageCode {
  return systemLanguage;
}

function chosenLanguage(setting: unknown): LanguageCode {
  return languageOf(setting, systemLanguage);
}

interface SettingsLike {
  application?: { language?: unknown };
}

function syncLangAttribute(i18n: I18n): void {
  document.documentElement.lang = i18n.resolvedLanguage || i18n.language || "en";
}

export async function applyLanguageSetting(settings: SettingsLike | null | undefined): Promise<void> {
  const code = chosenLanguage(settings?.application?.language);
  latestRequest = code;
  if (!loaded.has(code)) {
    try {
      const catalogue = await loadCatalogue(code);
      instance.addResourceBundle(code, "translation", catalogue, true, true);
      loaded.add(code);
    } catch (error) {
      console.error("Could not load Tolvek translations", error);
      return;
    }
    if (latestRequest !== code) return;
  }
  if (instance.language !== code) await instance.changeLanguage(code);
}

async function setUp(): Promise<void> {
  const [locale, setting] = await Promise.all([readSystemLocale(), readLanguageSetting()]);
  systemLocale = locale;
  systemLanguage = resolveSupportedLanguage(locale);
  const chosen = chosenLanguage(setting);
  let chosenCatalogue: Catalogue | undefined;
  try {
    chosenCatalogue = await loadCatalogue(chosen);
    loaded.add(chosen);
  } catch (error) {
    console.error("Could not load Tolvek translations", error);
  }
  const resources: Resource = {};
  for (const code of languageCodes) {
    if (code === "en") resources[code] = { translation: english };
    else if (code === chosen && chosenCatalogue) resources[code] = { translation: chosenCatalogue };
    else resources[code] = { translation: { prompter: { voice: { noQuestionsDetected: noQuestionsDetectedTexts[code] } } } };
  }
  instance = i18next.createInstance();
  await instance.use(initReactI18next).init({
    fallbackLng: "en",
    interpolation: { escapeValue: false },
    lng: chosenCatalogue ? chosen : "en",
    resources,
    supportedLngs: [...languageCodes],
    returnNull: false,
  });
  const current = instance;
  syncLangAttribute(current);
  current.on("languageChanged", () => syncLangAttribute(current));
  const apply = (settings: SettingsLike | null | undefined) => {
    void applyLanguageSetting(settings);
  };
  await Promise.all([
    bridge().listen<SettingsLike>("settings-changed", (event) => apply(event.payload)),
    bridge().listen<{ settings?: SettingsLike }>("settings-preview-changed", (event) => apply(event.payload?.settings)),
  ]);
}

export function initTranslations(): Promise<void> {
  setup ??= setUp();
  return setup;
}

// Tests swap the chunk loader and start from a clean window.
export function resetTranslationsForTests(loader?: (code: LanguageCode) => Promise<Catalogue>): void {
  if (loader) loadChunk = loader;
  loadCache.clear();
  loaded.clear();
  loaded.add("en");
  systemLocale = null;
  systemLanguage = "en";
  latestRequest = undefined;
  setup = undefined;
}
