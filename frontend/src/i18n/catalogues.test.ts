import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import english from "./locales/en.json";
import { languageCodes, noQuestionsDetectedTexts } from "./languages";

type Tree = { [key: string]: string | Tree };

function flatten(tree: Tree, prefix = "", out = new Map<string, string>()): Map<string, string> {
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === "string") out.set(path, value);
    else flatten(value, path, out);
  }
  return out;
}

const placeholders = (text: string) => [...text.matchAll(/\{\{\s*([^}]+?)\s*\}\}/g)].map((m) => m[1]).sort();
const localesDir = join(import.meta.dirname, "locales");
const englishTexts = flatten(english as Tree);

describe("text catalogues", () => {
  it("exist for exactly the ten languages", () => {
    const files = readdirSync(localesDir).filter((name) => name.endsWith(".json")).map((name) => name.slice(0, -5));
    expect(files.sort()).toEqual([...languageCodes].sort());
  });

  it("keep the English texts the views rely on", () => {
    expect(englishTexts.size).toBe(436);
    expect(englishTexts.get("common.windowError")).toBe("This window encountered an error. Reload it to continue.");
    expect(englishTexts.get("projects.context.dropFormats")).toBe(
      "PDF, DOCX, XLSX, PPTX, TXT, MD, CSV, JSON — up to {{max}} files · {{size}} MB each",
    );
    expect(englishTexts.get("prompter.sessionDialog.deleteDescription")).toBe("“{{name}}” will be permanently removed");
    expect(englishTexts.get("settings.shortcuts.actions.autopilotCapture")).toBe(englishTexts.get("prompter.emptyHistory.areaTitle"));
  });

  describe.each(languageCodes.filter((code) => code !== "en"))("%s", (code) => {
    const texts = flatten(JSON.parse(readFileSync(join(localesDir, `${code}.json`), "utf8")) as Tree);

    it("has every English key and no other", () => {
      expect([...texts.keys()].sort()).toEqual([...englishTexts.keys()].sort());
    });

    it("carries the same placeholders as English in every text", () => {
      const mismatches = [...englishTexts].filter(([key, text]) => {
        const translated = texts.get(key);
        return translated === undefined || placeholders(translated).join() !== placeholders(text).join();
      });
      expect(mismatches.map(([key]) => key)).toEqual([]);
    });

    it("has no empty text, no markup and no nested key", () => {
      const bad = [...texts].filter(([, text]) => !text.trim() || /<[a-z/][^>]*>|\$t\(/i.test(text));
      expect(bad).toEqual([]);
    });

    it("names the area capture the same in the Shortcuts tab as on its launcher tile", () => {
      expect(texts.get("settings.shortcuts.actions.autopilotCapture")).toBe(texts.get("prompter.emptyHistory.areaTitle"));
    });

    it("matches the preloaded phrase for a Listen section without questions", () => {
      expect(texts.get("prompter.voice.noQuestionsDetected")).toBe(noQuestionsDetectedTexts[code]);
    });
  });

  // Texts a Linux user can see speak of the taskbar, the tray and the desktop's settings, never of
  // another system's places. Only the notes shown on an old version of Windows may name it.
  describe.each(languageCodes)("%s speaks Linux", (code) => {
    const otherSystemsOnly = new Set([
      "settings.application.stealthMode.blankWindowDescription",
      "onboarding.stealthBlankWindowBody",
    ]);
    const otherSystemWords =
      /macOS|Windows|\bDock\b|menu bar|System Settings|Privacy & Security|Menüleiste|barra de menús|barre des menus|barra dei menu|メニューバー|메뉴 막대|menubalk|barra de menus|菜单栏|程序坞|Systemeinstellungen|システム設定/;
    const texts = flatten(JSON.parse(readFileSync(join(localesDir, `${code}.json`), "utf8")) as Tree);

    it("in every text shown on Linux", () => {
      const foreign = [...texts].filter(([key, text]) => !otherSystemsOnly.has(key) && otherSystemWords.test(text));
      expect(foreign).toEqual([]);
    });
  });

  describe.each(languageCodes)("%s punctuation", (code) => {
    const texts = flatten(JSON.parse(readFileSync(join(localesDir, `${code}.json`), "utf8")) as Tree);

    it("writes an ellipsis as the one character, never as three full stops", () => {
      expect([...texts].filter(([, text]) => /\.\.\./.test(text)).map(([key]) => key)).toEqual([]);
    });
  });
});
