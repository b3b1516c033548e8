// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../bridge/api";
import { FakeBridge } from "../test/fake-bridge";
import { languageCodes, resolveSupportedLanguage, noQuestionsDetectedTexts } from "./languages";
import { getSystemLanguage, getSystemLocale, initTranslations, loadCatalogue, resetTranslationsForTests, translations, } from "./translations";
function catalogue(code) {
    return { common: { cancel: `cancel-${code}` }, prompter: { voice: { noQuestionsDetected: `nq-${code}` } } };
}
let gates;
let bridge;
function start(locale, language, { gated = false } = {}) {
    gates = [];
    resetTranslationsForTests((code) => gated
        ? new Promise((resolve, reject) => gates.push({ code, resolve: () => resolve(catalogue(code)), reject }))
        : Promise.resolve(catalogue(code)));
    bridge = new FakeBridge({
        "plugin:os|locale": () => locale,
        load_settings_state: () => ({ application: { language } }),
    });
    setBridge(bridge);
    return initTranslations();
}
const preview = (language) => ({ settings: { application: { language } }, patch: {}, sourceId: "other" });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
beforeEach(() => {
    document.documentElement.lang = "en";
});
describe("resolveSupportedLanguage", () => {
    it.each([
        ["pt-BR", "pt"],
        ["zh-Hant-TW", "zh"],
        ["de_AT", "en"],
        ["sv-SE", "en"],
        ["", "en"],
        [null, "en"],
        ["!!", "en"],
    ])("%j gives %j", (tag, code) => {
        expect(resolveSupportedLanguage(tag)).toBe(code);
    });
});
describe("window translation set-up", () => {
    it("follows the system locale for auto and loads only that catalogue", async () => {
        await start("pt-BR", "auto");
        expect(translations().language).toBe("pt");
        expect(translations().t("common.cancel")).toBe("cancel-pt");
        expect(document.documentElement.lang).toBe("pt");
        expect(getSystemLocale()).toBe("pt-BR");
        expect(getSystemLanguage()).toBe("pt");
        expect(bridge.listenerCount("settings-changed")).toBe(1);
        expect(bridge.listenerCount("settings-preview-changed")).toBe(1);
    });
    it.each([
        ["sv-SE", "auto"],
        [null, "auto"],
        ["en-GB", "fr-CA"],
    ])("with locale %j and setting %j shows English", async (locale, setting) => {
        await start(locale, setting);
        expect(translations().language).toBe("en");
        expect(translations().t("common.cancel")).toBe("Cancel");
    });
    it("gives every other language its one-key catalogue, so stored empty Listen sections are recognised", async () => {
        await start("en-US", "auto");
        for (const code of languageCodes) {
            expect(translations().t("prompter.voice.noQuestionsDetected", { lng: code })).toBe(noQuestionsDetectedTexts[code]);
        }
        expect(translations().t("common.cancel", { lng: "de" })).toBe("Cancel");
    });
    it("lets the latest request win and keeps a slower catalogue for later", async () => {
        const ready = start("en-US", "auto", { gated: true });
        await ready;
        bridge.deliver("settings-preview-changed", preview("de"));
        bridge.deliver("settings-preview-changed", preview("ja"));
        await settle();
        expect(gates.map((g) => g.code)).toEqual(["de", "ja"]);
        gates[1].resolve();
        await settle();
        expect(translations().language).toBe("ja");
        gates[0].resolve();
        await settle();
        expect(translations().language).toBe("ja");
        expect(document.documentElement.lang).toBe("ja");
        bridge.deliver("settings-changed", { application: { language: "de" } });
        await settle();
        expect(translations().language).toBe("de");
        expect(translations().t("common.cancel")).toBe("cancel-de");
        expect(gates).toHaveLength(2);
    });
    it("keeps the language when a catalogue fails and loads it again on the next request", async () => {
        await start("en-US", "auto", { gated: true });
        const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
        bridge.deliver("settings-changed", { application: { language: "it" } });
        await settle();
        gates[0].reject(new Error("chunk missing"));
        await settle();
        expect(translations().language).toBe("en");
        expect(errors).toHaveBeenCalledWith("Could not load Tolvek translations", expect.any(Error));
        bridge.deliver("settings-changed", { application: { language: "it" } });
        await settle();
        gates[1].resolve();
        await settle();
        expect(translations().language).toBe("it");
        errors.mockRestore();
    });
    it("starts in English when the chosen catalogue fails at set-up", async () => {
        resetTranslationsForTests(() => Promise.reject(new Error("offline chunk")));
        setBridge(new FakeBridge({ "plugin:os|locale": () => "ko-KR", load_settings_state: () => Promise.reject("locked") }));
        const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
        await initTranslations();
        expect(translations().language).toBe("en");
        expect(translations().t("prompter.voice.noQuestionsDetected", { lng: "ko" })).toBe("감지된 질문이 없습니다");
        errors.mockRestore();
    });
    it("shares one load between two requests for the same code", async () => {
        let loads = 0;
        resetTranslationsForTests(async (code) => {
            loads += 1;
            return catalogue(code);
        });
        await Promise.all([loadCatalogue("nl"), loadCatalogue("nl")]);
        expect(loads).toBe(1);
        expect(await loadCatalogue("en")).toHaveProperty("common.windowError");
    });
});
