// The highlighter chunk: the grammars of the labels answers use, each its own lazily loaded chunk,
// and the tokeniser that runs them. Tokenising runs in a worker (highlight-worker.ts), so that the
// page stays responsive while a language is used for the first time; where no worker can start,
// it runs on the page, one piece of code per idle period.
import type { Grammar, HighlightEngine, ThemedToken, ThemeStyle } from "./highlight-engine";
import type { HighlightReply, HighlightRequest } from "./highlight-worker";

export type { ThemedToken } from "./highlight-engine";

export interface CodeHighlighter {
  displayName: string;
  style: ThemeStyle;
  // Resolves with the tokens of each line; work not yet started is dropped once `signal` aborts.
  tokenize: (code: string, signal?: AbortSignal) => Promise<ThemedToken[][]>;
}

type GrammarLoader = () => Promise<{ default: Grammar }>;
interface GrammarEntry {
  id: string;
  name: string;
  load: GrammarLoader;
}

const grammars: Record<string, GrammarEntry> = {};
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

// The worker went away (it could not start, or failed): its requests go to the page instead.
class WorkerGone extends Error {}

// undefined: not started yet; null: none can run here.
let worker: Worker | null | undefined;
let nextRequest = 1;
const waiting = new Map<number, { resolve: (reply: HighlightReply) => void; reject: (error: Error) => void }>();
const workerLanguages = new Map<string, Promise<ThemeStyle>>();

function dropWorker(why: string) {
  if (worker) {
    console.warn(`Code highlighting moves to the page: ${why}`);
    worker.terminate();
  }
  worker = null;
  workerLanguages.clear();
  for (const request of waiting.values()) request.reject(new WorkerGone(why));
  waiting.clear();
}

function highlightWorker(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker !== "function") return (worker = null);
  try {
    worker = new Worker(new URL("./highlight-worker.ts", import.meta.url), { type: "module", name: "code-highlighting" });
  } catch (error) {
    console.warn("Code highlighting runs on the page: no worker", error);
    return (worker = null);
  }
  worker.onmessage = (event: MessageEvent<HighlightReply>) => {
    const request = waiting.get(event.data.id);
    waiting.delete(event.data.id);
    request?.resolve(event.data);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    dropWorker(event.message || "the worker failed");
  };
  worker.onmessageerror = () => dropWorker("a reply could not be read");
  return worker;
}

// A request without its id, which ask() gives it.
type Question = HighlightRequest extends infer R ? (R extends HighlightRequest ? Omit<R, "id"> : never) : never;

function ask(target: Worker, question: Question): Promise<HighlightReply> {
  const id = nextRequest++;
  return new Promise<HighlightReply>((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    target.postMessage({ ...question, id } as HighlightRequest);
  }).then((reply) => {
    if ("error" in reply) throw new Error(reply.error);
    return reply;
  });
}

function workerLanguage(target: Worker, grammar: GrammarEntry): Promise<ThemeStyle> {
  let ready = workerLanguages.get(grammar.id);
  if (!ready) {
    ready = grammar
      .load()
      .then((module) => ask(target, { kind: "language", language: grammar.id, grammar: module.default }))
      .then((reply) => ("style" in reply ? reply.style : Promise.reject(new Error("no style in the reply"))));
    ready.catch(() => workerLanguages.delete(grammar.id));
    workerLanguages.set(grammar.id, ready);
  }
  return ready;
}

// The page's own tokeniser, for when no worker runs.
let pageEngine: Promise<HighlightEngine> | undefined;
function pageLanguage(grammar: GrammarEntry): Promise<HighlightEngine> {
  pageEngine ??= import("./highlight-engine").then((chunk) => chunk.createHighlightEngine());
  pageEngine.catch(() => {
    pageEngine = undefined;
  });
  return pageEngine.then(async (engine) => {
    if (!engine.hasLanguage(grammar.id)) await engine.addLanguage((await grammar.load()).default);
    return engine;
  });
}

// On the page, one tokenising task per idle period.
const idleQueue: { run: () => void; signal?: AbortSignal }[] = [];
let idleScheduled = false;
function scheduleIdle() {
  if (idleScheduled || idleQueue.length === 0) return;
  idleScheduled = true;
  const step = () => {
    idleScheduled = false;
    const task = idleQueue.shift();
    if (task && !task.signal?.aborted) task.run();
    scheduleIdle();
  };
  if (typeof window.requestIdleCallback === "function") window.requestIdleCallback(step, { timeout: 250 });
  else setTimeout(step, 0);
}

function tokenizeOnPage(grammar: GrammarEntry, code: string, signal?: AbortSignal): Promise<ThemedToken[][]> {
  return pageLanguage(grammar).then(
    (engine) =>
      new Promise<ThemedToken[][]>((resolve, reject) => {
        const run = () => {
          try {
            resolve(engine.tokenize(code, grammar.id));
          } catch (error) {
            reject(error instanceof Error ? error : new Error(String(error)));
          }
        };
        signal?.addEventListener("abort", () => reject(new DOMException("Highlighting was dropped", "AbortError")), { once: true });
        idleQueue.push({ run, signal });
        scheduleIdle();
      }),
  );
}

async function prepare(grammar: GrammarEntry): Promise<ThemeStyle> {
  const target = highlightWorker();
  if (target) {
    try {
      return await workerLanguage(target, grammar);
    } catch (error) {
      if (!(error instanceof WorkerGone)) throw error;
    }
  }
  return (await pageLanguage(grammar)).style;
}

async function tokenize(grammar: GrammarEntry, code: string, signal?: AbortSignal): Promise<ThemedToken[][]> {
  const target = highlightWorker();
  if (target) {
    try {
      await workerLanguage(target, grammar);
      const reply = await ask(target, { kind: "tokenize", language: grammar.id, code });
      if ("tokens" in reply) return reply.tokens;
      throw new Error("no tokens in the reply");
    } catch (error) {
      if (!(error instanceof WorkerGone)) throw error;
    }
  }
  return tokenizeOnPage(grammar, code, signal);
}

// The highlighter of a label, or null when no grammar here knows it.
export async function loadCodeHighlighter(label: string): Promise<CodeHighlighter | null> {
  const grammar = grammars[label.toLowerCase()];
  if (!grammar) return null;
  const style = await prepare(grammar);
  return { displayName: grammar.name, style, tokenize: (code, signal) => tokenize(grammar, code, signal) };
}
