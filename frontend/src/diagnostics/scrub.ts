// Scrubbing of everything that leaves the page in a crash report: secrets, user paths and file names.
// One list for the core and the pages.
import secretPatterns from "../../../src/diagnostics/secret_patterns.json";

const filtered = "[Filtered]";

const sensitiveExactKeys = new Set([
  "authorization",
  "cookie",
  "prompt",
  "transcript",
  "text",
  "answer",
  "content",
  "body",
  "email",
]);

export function isSensitiveKey(key: string): boolean {
  const lower = key.toLowerCase();
  return (
    sensitiveExactKeys.has(lower) ||
    lower.includes("password") ||
    lower.includes("secret") ||
    /^(?:access|refresh)?_?token$/.test(lower) ||
    /api.?key/.test(lower)
  );
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

const bearer = /Bearer\s+[A-Za-z0-9_.-]+/gi;
const secretKeys = new RegExp(
  `(?<![A-Za-z0-9_])(?:${secretPatterns.secretKeyPrefixes.map(escapeRegExp).join("|")})[A-Za-z0-9_-]*`,
  "g",
);
const jwt = new RegExp(`(?<![A-Za-z0-9_-])${secretPatterns.jwtPattern}`, "g");
const queryValues = /([?&])(token|key|api_key|code|access_token|refresh_token)=[^&\s]*/gi;
const fileNames =
  /(?<![A-Za-z0-9_])(Could not|Couldn't|Cannot|Can't|Failed to|Unable to) (read|open|parse|import|load|save|write|extract|decode) (?!\[Path\])(['"`\u2018\u201C\u00AB]?)[^\r\n]*?\.[A-Za-z0-9]{1,8}(['"`\u2019\u201D\u00BB]?)(?=:|\s+\(os error|\s*$)/g;

export function scrubText(text: string): string {
  let out = text.replace(bearer, "Bearer [Filtered]");
  out = out.replace(secretKeys, filtered);
  out = out.replace(jwt, filtered);
  out = out.replace(queryValues, (_m, sep: string, name: string) => `${sep}${name}=${filtered}`);
  out = redactPaths(out);
  return out.replace(fileNames, (_m, phrase: string, verb: string, open: string, close: string) => {
    return `${phrase} ${verb} ${open}[File]${close}`;
  });
}

const unixStartPrecedents = new Set([" ", "\t", "\n", "\r", "\f", "\v", '"', "'", "`", "=", "(", "[", "{"]);
const unixRoots = /^(?:(?:\/System\/Volumes\/Data)?\/(?:Users|home|Volumes)\/|(?:\/private)?\/var\/folders\/)/;
const driveStart = /^[A-Za-z]:(?:\\{1,2}|\/)/;
const networkStart = /^\\{2,4}[A-Za-z0-9_.$-]+\\{1,2}/;
const closingQuoteFor: Record<string, string> = {
  "'": "'",
  "`": "`",
  "\u2018": "\u2019",
  "\u201C": "\u201D",
  "\u00AB": "\u00BB",
};

function isWordChar(ch: string | undefined): boolean {
  return ch !== undefined && /[A-Za-z0-9_]/.test(ch);
}

// Length of the recognised start of a user path at index i, or 0.
function pathStartAt(text: string, i: number): number {
  const rest = text.slice(i);
  if (text[i] === "/") {
    const before = i === 0 ? undefined : text[i - 1];
    const allowed =
      before === undefined || unixStartPrecedents.has(before) || /\s/.test(before) || text.slice(0, i).endsWith("file://");
    if (!allowed) return 0;
    return unixRoots.exec(rest)?.[0].length ?? 0;
  }
  if (/[A-Za-z]/.test(text[i]) && !isWordChar(text[i - 1])) {
    return driveStart.exec(rest)?.[0].length ?? 0;
  }
  if (text[i] === "\\") {
    return networkStart.exec(rest)?.[0].length ?? 0;
  }
  return 0;
}

function pathEnd(text: string, start: number): number {
  for (let j = start; j < text.length; j += 1) {
    const ch = text[j];
    if (ch === "\n" || ch === "\r" || ch === '"' || ch === "<" || ch === ">" || ch === "|") return j;
    if (ch === ":" && (j + 1 === text.length || /\s/.test(text[j + 1]))) return j;
    if (/\s/.test(ch) && /^\s+\(os error/.test(text.slice(j))) return j;
  }
  return text.length;
}

export function redactPaths(text: string): string {
  let out = "";
  let copied = 0;
  let i = 0;
  while (i < text.length) {
    const startLength = pathStartAt(text, i);
    if (startLength === 0) {
      i += 1;
      continue;
    }
    let end = pathEnd(text, i);
    const closing = i > 0 ? closingQuoteFor[text[i - 1]] : undefined;
    if (closing !== undefined) {
      const last = text.lastIndexOf(closing, end - 1);
      if (last >= i) end = last;
    } else {
      const tick = text.indexOf("`", i);
      if (tick !== -1 && tick < end) end = tick;
    }
    end = Math.max(end, i + startLength);
    out += text.slice(copied, i) + "[Path]";
    copied = end;
    i = end;
  }
  return out + text.slice(copied);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== "object") return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

export function scrubDiagnostics<T>(value: T): T {
  const seen = new WeakSet<object>();
  const walk = (item: unknown): unknown => {
    if (typeof item === "string") return scrubText(item);
    if (Array.isArray(item)) {
      if (seen.has(item)) return "[Circular]";
      seen.add(item);
      return item.map(walk);
    }
    if (isPlainObject(item)) {
      if (seen.has(item)) return "[Circular]";
      seen.add(item);
      const copy: Record<string, unknown> = {};
      for (const [key, entry] of Object.entries(item)) {
        copy[key] = isSensitiveKey(key) ? filtered : walk(entry);
      }
      return copy;
    }
    return item;
  };
  return walk(value) as T;
}
