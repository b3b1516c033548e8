// The worker that tokenises code for the page, so that a language's first use (its patterns turned
// into JavaScript regular expressions, hundreds of milliseconds for the larger grammars) and long
// code never hold up the page. The page sends each grammar once, as its chunk exports it, then code
// to tokenise; every request is answered by its id, with the tokens or the error.
import { createHighlightEngine, type Grammar, type ThemedToken, type ThemeStyle } from "./highlight-engine";

export type HighlightRequest = { id: number; kind: "language"; language: string; grammar: Grammar } | { id: number; kind: "tokenize"; language: string; code: string };

export type HighlightReply = { id: number; style: ThemeStyle } | { id: number; tokens: ThemedToken[][] } | { id: number; error: string };

const engine = createHighlightEngine();
// Requests are handled in order, so a tokenise request finds the grammar sent before it.
let queue: Promise<unknown> = Promise.resolve();

async function handle(request: HighlightRequest): Promise<HighlightReply> {
  const ready = await engine;
  if (request.kind === "language") {
    if (!ready.hasLanguage(request.language)) await ready.addLanguage(request.grammar);
    return { id: request.id, style: ready.style };
  }
  return { id: request.id, tokens: ready.tokenize(request.code, request.language) };
}

self.onmessage = (event: MessageEvent<HighlightRequest>) => {
  const request = event.data;
  queue = queue.then(() =>
    handle(request).then(
      (reply) => self.postMessage(reply),
      (error: unknown) => self.postMessage({ id: request.id, error: error instanceof Error ? error.message : String(error) } satisfies HighlightReply),
    ),
  );
};
