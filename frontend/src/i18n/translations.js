// Per-window translation set-up: the chosen catalogue, one-key catalogues for the rest, and live
// relabelling when any window changes the language.
import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import { bridge } from "../bridge/api";
import { invokeCommand } from "../bridge/invoke";
import english from "./locales/en.json";
import { isLanguageSetting, languageCodes, noQuestionsDetectedTexts, resolveSupportedLanguage, } from "./languages";
const catalogueModules = import.meta.glob(["./locales/*.json", "!./locales/en.json"]);
let loadChunk = (code) => {
    const load = catalogueModules[`./locales/${code}.json`];
    if (!load)
        return Promise.reject(new Error(`No catalogue for ${code}`));
    return load().then((module) => module.default);
};
const loadCache = new Map();
const loaded = new Set(["en"]);
let systemLocale = null;
let systemLanguage = "en";
let latestRequest;
let setup;
let instance = i18next;
export function translations() {
    return instance;
}
export function loadCatalogue(code) {
    if (code === "en")
        return Promise.resolve(english);
    const cached = loadCache.get(code);
    if (cached)
        return cached;
    const pending = loadChunk(code).catch((error) => {
        loadCache.delete(code);
        throw error;
    });
    loadCache.set(code, pending);
    return pending;
}
export function getSystemLocale() {
    return systemLocale;
}
export function getSystemLanguage() {
    return systemLanguage;
}
function chosenLanguage(setting) {
    const value = isLanguageSetting(setting) ? setting : "auto";
    return value === "auto" ? systemLanguage : value;
}
function syncLangAttribute(i18n) {
    document.documentElement.lang = i18n.resolvedLanguage || i18n.language || "en";
}
export async function applyLanguageSetting(settings) {
    const code = chosenLanguage(settings?.application?.language);
    latestRequest = code;
    if (!loaded.has(code)) {
        try {
            const catalogue = await loadCatalogue(code);
            instance.addResourceBundle(code, "translation", catalogue, true, true);
            loaded.add(code);
        }
        catch (error) {
            console.error("Could not load Tolvek translations", error);
            return;
        }
        if (latestRequest !== code)
            return;
    }
    if (instance.language !== code)
        await instance.changeLanguage(code);
}
async function readLocale() {
    try {
        const locale = await bridge().invoke("plugin:os|locale");
        return typeof locale === "string" && locale ? locale : null;
    }
    catch {
        return null;
    }
}
async function readLanguageSetting() {
    try {
        const settings = await invokeCommand("load_settings_state");
        return settings?.application?.language;
    }
    catch {
        return "auto";
    }
}
async function setUp() {
    const [locale, setting] = await Promise.all([readLocale(), readLanguageSetting()]);
    systemLocale = locale;
    systemLanguage = resolveSupportedLanguage(locale);
    const chosen = chosenLanguage(setting);
    let chosenCatalogue;
    try {
        chosenCatalogue = await loadCatalogue(chosen);
        loaded.add(chosen);
    }
    catch (error) {
        console.error("Could not load Tolvek translations", error);
    }
    const resources = {};
    for (const code of languageCodes) {
        if (code === "en")
            resources[code] = { translation: english };
        else if (code === chosen && chosenCatalogue)
            resources[code] = { translation: chosenCatalogue };
        else
            resources[code] = { translation: { prompter: { voice: { noQuestionsDetected: noQuestionsDetectedTexts[code] } } } };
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
    const apply = (settings) => {
        void applyLanguageSetting(settings);
    };
    await Promise.all([
        bridge().listen("settings-changed", (event) => apply(event.payload)),
        bridge().listen("settings-preview-changed", (event) => apply(event.payload?.settings)),
    ]);
}
export function initTranslations() {
    setup ??= setUp();
    return setup;
}
// Tests swap the chunk loader and start from a clean window.
export function resetTranslationsForTests(loader) {
    if (loader)
        loadChunk = loader;
    loadCache.clear();
    loaded.clear();
    loaded.add("en");
    systemLocale = null;
    systemLanguage = "en";
    latestRequest = undefined;
    setup = undefined;
}
