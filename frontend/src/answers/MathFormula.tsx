// A formula: its TeX text until the math renderer has arrived, then KaTeX's rendering of it.
import { useEffect, useRef, useState } from "react";
import { getMathRenderer, loadMathRenderer, onMathRendererLoaded } from "./math-loader";

export function MathFormula({ tex, display = false }: { tex: string; display?: boolean }) {
  const span = useRef<HTMLSpanElement>(null);
  const [ready, setReady] = useState(() => getMathRenderer() !== undefined);
  useEffect(() => {
    if (ready) return;
    const off = onMathRendererLoaded(() => setReady(true));
    loadMathRenderer().catch((error: unknown) => console.error("Could not load math rendering", error));
    return off;
  }, [ready]);
  useEffect(() => {
    const render = getMathRenderer();
    const target = span.current;
    if (!ready || !render || !target) return;
    render(tex, display, target);
    return () => {
      target.textContent = tex;
    };
  }, [ready, tex, display]);
  return (
    <span ref={span} className={["markdown-math", display ? "is-display" : ""].filter(Boolean).join(" ")} dir="ltr">
      {tex}
    </span>
  );
}
