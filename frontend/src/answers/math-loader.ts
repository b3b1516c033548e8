// One math renderer per window: loaded once, shared by concurrent callers; a failed load is
// forgotten so that the next call tries again.
type RenderFormula = (tex: string, display: boolean, target: HTMLElement) => void;

let loaded: RenderFormula | undefined;
let loading: Promise<RenderFormula> | undefined;
const subscribers = new Set<() => void>();

export function getMathRenderer(): RenderFormula | undefined {
  return loaded;
}

export function loadMathRenderer(): Promise<RenderFormula> {
  if (loaded) return Promise.resolve(loaded);
  loading ??= import("./math-chunk").then(
    (chunk) => {
      loaded = chunk.renderFormula;
      loading = undefined;
      for (const notify of [...subscribers]) notify();
      return chunk.renderFormula;
    },
    (error: unknown) => {
      loading = undefined;
      throw error;
    },
  );
  return loading;
}

export function onMathRendererLoaded(callback: () => void): () => void {
  subscribers.add(callback);
  return () => subscribers.delete(callback);
}

export function scheduleMathRendererPreload(): void {
  if (loaded || loading) return;
  const start = () => loadMathRenderer().catch((error: unknown) => console.error("Could not load math rendering", error));
  if (typeof window.requestIdleCallback === "function") window.requestIdleCallback(start, { timeout: 5000 });
  else setTimeout(start, 1000);
}
