// KaTeX's style sheet offers every font as WOFF2, WOFF and TrueType. The web view reads WOFF2, and
// every font file is embedded in the program, so the two fallbacks are dropped from the sheet (and
// with them from the build).
import type { Plugin } from "vite";

const fallbacks = /,\s*url\([^)]*\.(?:woff|ttf)\)\s*format\(["'](?:woff|truetype)["']\)/g;

export function dropFontFallbacks(css: string): string {
  return css.replace(fallbacks, "");
}

export function woff2Only(): Plugin {
  return {
    name: "tolvek-woff2-only",
    enforce: "pre",
    transform(code, id) {
      if (!/[\\/]katex[\\/]dist[\\/]katex(?:\.min)?\.css$/.test(id.split("?")[0])) return null;
      return { code: dropFontFallbacks(code), map: null };
    },
  };
}
