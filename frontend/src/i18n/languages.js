// The ten interface languages, in the order the Settings window lists them.
export const supportedLanguages = [
    { code: "en", name: "English" },
    { code: "de", name: "Deutsch" },
    { code: "fr", name: "Français" },
    { code: "pt", name: "Português" },
    { code: "es", name: "Español" },
    { code: "nl", name: "Nederlands" },
    { code: "it", name: "Italiano" },
    { code: "ja", name: "日本語" },
    { code: "ko", name: "한국어" },
    { code: "zh", name: "中文" },
];
export const languageCodes = supportedLanguages.map((language) => language.code);
export function isLanguageCode(value) {
    return typeof value === "string" && languageCodes.includes(value);
}
export function isLanguageSetting(value) {
    return value === "auto" || isLanguageCode(value);
}
export function resolveSupportedLanguage(tag) {
    if (!tag)
        return "en";
    try {
        const primary = new Intl.Locale(tag).language;
        return isLanguageCode(primary) ? primary : "en";
    }
    catch {
        return "en";
    }
}
export function languageDisplayName(code) {
    return supportedLanguages.find((language) => language.code === code)?.name ?? "English";
}
// The phrase stored as the text of a Listen section without questions, in every language, so that
// such a section is recognised whatever language the interface had when it was saved.
export const noQuestionsDetectedTexts = {
    de: "Keine Fragen erkannt",
    en: "No questions detected",
    es: "No se detectaron preguntas",
    fr: "Aucune question détectée",
    it: "Nessuna domanda rilevata",
    ja: "質問は検出されませんでした",
    ko: "감지된 질문이 없습니다",
    nl: "Geen vragen gedetecteerd",
    pt: "Nenhuma pergunta detectada",
    zh: "未检测到问题",
};
