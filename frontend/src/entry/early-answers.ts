// Answers that the core wrote into the document for the commands that decide the window's first
// screen. The core asks them for the window before its page has loaded, so the page has them as its
// script starts; asking then would cost a round trip that, at start-up, waits behind the page's first
// paint. Each is as a settled call of the command would have been. The core leaves out an answer
// that was not in yet and drops them all when one went stale before the document was served.
export type EarlyAnswers = ReadonlyMap<string, PromiseSettledResult<unknown>>;

// The data block's element, as the core names it.
export const earlyAnswersElementId = "tolvek-early-answers";

function isAnswer(answer: unknown): answer is { ok: boolean; value: unknown } {
  return !!answer && typeof answer === "object" && typeof (answer as { ok?: unknown }).ok === "boolean" && "value" in answer;
}

// The document's answers, taken out of it: read once, by the entry. A damaged block is as none, and
// the page asks the core.
export function takeEarlyAnswers(doc: Document = document): EarlyAnswers {
  const answers = new Map<string, PromiseSettledResult<unknown>>();
  const block = doc.getElementById(earlyAnswersElementId);
  if (!(block instanceof HTMLScriptElement) || block.type !== "application/json") return answers;
  block.remove();
  let parsed: unknown;
  try {
    parsed = JSON.parse(block.textContent ?? "");
  } catch {
    return answers;
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return answers;
  for (const [command, answer] of Object.entries(parsed)) {
    if (!isAnswer(answer)) continue;
    answers.set(command, answer.ok ? { status: "fulfilled", value: answer.value } : { status: "rejected", reason: answer.value });
  }
  return answers;
}
