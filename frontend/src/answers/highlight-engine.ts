// The tokeniser behind code highlighting: shiki with its JavaScript regular-expression engine
// (nothing compiled, no eval) and the GitHub light and dark palettes. The page runs it in a worker
// (highlight-worker.ts) and, where no worker can start, on the page itself (highlighter-chunk.ts).
import { createHighlighterCore, type HighlighterCore, type LanguageRegistration } from "shiki/core";
import { createJavaScriptRegexEngine } from "shiki/engine/javascript";
import githubDark from "shiki/themes/github-dark.mjs";
import githubLight from "shiki/themes/github-light.mjs";

export interface ThemedToken {
  content: string;
  offset: number;
  light?: string;
  dark?: string;
}

export interface ThemeStyle {
  light: string;
  dark: string;
}

// A grammar as its module exports it: the language and the languages it embeds.
export type Grammar = LanguageRegistration[];

export interface HighlightEngine {
  style: ThemeStyle;
  hasLanguage: (id: string) => boolean;
  addLanguage: (grammar: Grammar) => Promise<void>;
  tokenize: (code: string, id: string) => ThemedToken[][];
}

export async function createHighlightEngine(): Promise<HighlightEngine> {
  const highlighter: HighlighterCore = await createHighlighterCore({
    themes: [githubLight, githubDark],
    langs: [],
    engine: createJavaScriptRegexEngine(),
  });
  return {
    style: { light: highlighter.getTheme("github-light").fg, dark: highlighter.getTheme("github-dark").fg },
    hasLanguage: (id) => highlighter.getLoadedLanguages().includes(id),
    addLanguage: (grammar) => highlighter.loadLanguage(grammar),
    tokenize(code, id) {
      // No time limit per line: past it the tokeniser gives up on the line and leaves the rest of it
      // one token, coloured for good (the tokens are kept). The first use of a grammar (its patterns
      // compiled as they are reached) takes longer than shiki's half second on a loaded machine.
      const lines = highlighter.codeToTokensWithThemes(code, {
        lang: id,
        themes: { light: "github-light", dark: "github-dark" },
        tokenizeTimeLimit: 0,
      });
      return lines.map((line) =>
        line.map((token) => ({
          content: token.content,
          offset: token.offset,
          light: token.variants.light?.color,
          dark: token.variants.dark?.color,
        })),
      );
    },
  };
}
