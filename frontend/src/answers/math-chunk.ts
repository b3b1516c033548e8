// The math chunk: KaTeX and its style sheet, loaded on first need. KaTeX builds the formula's
// elements itself; commands that could load or link content stay refused (trust off).
import katex from "katex";
import "katex/dist/katex.min.css";

const cacheLimit = 500;
const cache = new Map<string, HTMLElement>();

export function renderFormula(tex: string, display: boolean, target: HTMLElement): void {
  const key = `${display ? "d" : "i"}:${tex}`;
  let rendered = cache.get(key);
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
