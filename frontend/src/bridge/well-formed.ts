// What the page sends the core is well-formed text. JSON.stringify writes half of a surrogate pair
// (a note cut inside an emoji, for example) as a lone "\udXXX" escape, which the core's strict
// reader refuses for the whole request; such halves travel as U+FFFD instead. A request the core
// could not read at all is told apart from a command's own refusal, so that callers never send the
// same body again and again.

// A "\u" escape of a surrogate code unit in JSON text, after an even number of backslashes (an odd
// one would make the backslash before "u" a literal one). JSON.stringify keeps paired surrogates as
// characters, so every such escape in its output is a lone half.
const loneSurrogateEscape = /(?<!\\)((?:\\\\)*)\\u[dD][89a-fA-F][0-9a-fA-F]{2}/g;

// JSON text as JSON.stringify wrote it, with every lone surrogate (in keys and in values) made U+FFFD.
export function wellFormedJsonText(text: string): string {
  if (!/\\u[dD][89a-fA-F]/.test(text)) return text;
  return text.replace(loneSurrogateEscape, "$1\\ufffd");
}

// The JSON text of a value, always readable by a strict reader.
export function stringifyWellFormed(value: unknown): string {
  return wellFormedJsonText(JSON.stringify(value));
}

// The core's answer to a body it refused before any command saw it: too large, or not JSON it can
// read. Sending the same body again can never succeed.
const unreadableBodyPrefix = "IPC call refused: the request body ";

export function isUnreadableRequestRefusal(error: unknown): boolean {
  return typeof error === "string" && error.startsWith(unreadableBodyPrefix);
}
