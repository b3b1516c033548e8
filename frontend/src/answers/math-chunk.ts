// The math chunk: KaTeX and its style sheet, loaded on first need. KaTeX builds the formula's
// elements itself; commands that could load or link content stay refused (trust off).
import katex from "katex";
import "katex/dist/katex.min.css";

const cacheLimit = 500;
// Deeply nested formulas lay out in time that grows far faster than their length; such a formula
// (never a real answer's) stays as its TeX text so the page stays responsive.
const longestTex = 20000;
const deepestNesting = 40;

export function formulaTooComplex(tex: string): boolean {
  if (tex.length > longestTex) return true;
  let depth = 0;
  for (let i = 0; i < tex.length; i += 1) {
    const ch = tex[i];
    if (ch === "\\") i += 1;
    else if (ch === "{" && ++depth > deepestNesting) return true;
    else if (ch === "}") depth = Math.max(0, depth - 1);
  }
  return false;
}
const cache = new Map<string, HTMLElement>();

export function renderFormula(tex: string, display: boolean, target: HTMLElement): void {
  const key = `${display ? "d" : "i"}:${tex}`;
  let rendered = cache.get(key);
  if (!rendered && formulaTooComplex(tex)) {
    target.textContent = tex;
    return;
  }
  if (!rendered) {
    rendered = document.createElement("span");
    katex.render(tex, rendered, {
      displayMode: display,
      throwOnError: false,
      strict: false,
      output: "htmlAndMathml",
      trust: false,
      maxExpand: 1000,
    });
    if (cache.size >= cacheLimit) cache.delete(cache.keys().next().value!);
    cache.set(key, rendered);
  }
  target.replaceChildren(...Array.from(rendered.cloneNode(true).childNodes));
}
