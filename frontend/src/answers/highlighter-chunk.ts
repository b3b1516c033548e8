// The highlighter chunk: shiki with its JavaScript regular-expression engine (nothing compiled, no
// eval), the GitHub light and dark palettes, and one grammar loaded on first use per language.
import { createHighlighterCore, type HighlighterCore, type LanguageInput } from "shiki/core";
import { createJavaScriptRegexEngine } from "shiki/engine/javascript";

export interface ThemedToken {
  content: string;
  offset: number;
  light?: string;
  dark?: string;
}

export interface CodeHighlighter {
  displayName: string;
  style: { light: string; dark: string };
  tokenize: (code: string) => ThemedToken[][];
}

type GrammarLoader = () => Promise<{ default: LanguageInput }>;

// The grammars of the labels answers use; each is its own lazily loaded chunk.
const grammars: Record<string, { id: string; name: string; load: GrammarLoader }> = {};
const add = (id: string, name: string, load: GrammarLoader, ...aliases: string[]) => {
  for (const label of [id, ...aliases]) grammars[label] = { id, name, load };
};
add("shellscript", "Shell", () => import("shiki/langs/shellscript.mjs"), "bash", "sh", "shell", "zsh");
add("c", "C", () => import("shiki/langs/c.mjs"));
add("cpp", "C++", () => import("shiki/langs/cpp.mjs"), "c++");
add("csharp", "C#", () => import("shiki/langs/csharp.mjs"), "c#", "cs");
add("css", "CSS", () => import("shiki/langs/css.mjs"));
add("go", "Go", () => import("shiki/langs/go.mjs"));
add("html", "HTML", () => import("shiki/langs/html.mjs"));
add("java", "Java", () => import("shiki/langs/java.mjs"));
add("javascript", "JavaScript", () => import("shiki/langs/javascript.mjs"), "js");
add("json", "JSON", () => import("shiki/langs/json.mjs"));
add("jsx", "JSX", () => import("shiki/langs/jsx.mjs"));
add("kotlin", "Kotlin", () => import("shiki/langs/kotlin.mjs"), "kt");
add("python", "Python", () => import("shiki/langs/python.mjs"), "py");
add("rust", "Rust", () => import("shiki/langs/rust.mjs"), "rs");
add("sql", "SQL", () => import("shiki/langs/sql.mjs"));
add("swift", "Swift", () => import("shiki/langs/swift.mjs"));
add("typescript", "TypeScript", () => import("shiki/langs/typescript.mjs"), "ts");
add("tsx", "TSX", () => import("shiki/langs/tsx.mjs"));

let core: Promise<HighlighterCore> | undefined;
function highlighterCore(): Promise<HighlighterCore> {
  core ??= Promise.all([import("shiki/themes/github-light.mjs"), import("shiki/themes/github-dark.mjs")]).then(([light, dark]) =>
    createHighlighterCore({ themes: [light.default, dark.default], langs: [], engine: createJavaScriptRegexEngine() }),
  );
  core.catch(() => {
    core = undefined;
  });
  return core;
}

// The highlighter of a label, or null when no grammar here knows it.
export async function loadCodeHighlighter(label: string): Promise<CodeHighlighter | null> {
  const grammar = grammars[label.toLowerCase()];
  if (!grammar) return null;
  const highlighter = await highlighterCore();
  if (!highlighter.getLoadedLanguages().includes(grammar.id)) {
    const module = await grammar.load();
    await highlighter.loadLanguage(module.default);
  }
  const light = highlighter.getTheme("github-light");
  const dark = highlighter.getTheme("github-dark");
  return {
    displayName: grammar.name,
    style: { light: light.fg, dark: dark.fg },
    tokenize(code) {
      const lines = highlighter.codeToTokensWithThemes(code, {
        lang: grammar.id,
        themes: { light: "github-light", dark: "github-dark" },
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
