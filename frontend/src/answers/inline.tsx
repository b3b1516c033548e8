// Inline markdown of answers: code spans, formulas, links, strong, emphasis and strikethrough. Every
// piece becomes a page element with text content; nothing is inserted as markup.
import type { ReactNode } from "react";
import { MathFormula } from "./MathFormula";
import { openAnswerLink } from "./links";

const maxRun = 16000;
const maxDepth = 8;
const maxSpan = 4000;

const wordChar = (ch: string | undefined) => !!ch && /[\p{L}\p{N}]/u.test(ch);
const cjk = (ch: string | undefined) => !!ch && /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]/u.test(ch);
const starWord = (ch: string | undefined) => wordChar(ch) && !cjk(ch);
const alnum = (ch: string | undefined) => !!ch && /[\p{L}\p{N}]/u.test(ch);
const space = (ch: string | undefined) => ch === undefined || /\s/.test(ch);

export const allowedLinkSchemes = ["http://", "https://", "mailto:"];
export function isAllowedLinkUrl(url: string): boolean {
  const lower = url.toLowerCase();
  return allowedLinkSchemes.some((scheme) => lower.startsWith(scheme)) && !/[\s)]/.test(url);
}

type Kind = "strong" | "strong-inword" | "em" | "em-under";

interface Token {
  end: number;
  node: ReactNode;
}

// The end of the code span starting at `at`, or -1.
function codeSpanEnd(text: string, at: number): { contentStart: number; contentEnd: number; end: number } | null {
  const run = /^`+/.exec(text.slice(at))![0];
  const limit = Math.min(text.length, at + run.length + maxSpan + run.length);
  let i = at + run.length;
  while (i < limit) {
    const next = text.indexOf(run, i);
    if (next < 0 || next >= limit) return null;
    let j = next + run.length;
    if (text[j] === "`" || text[next - 1] === "`") {
      while (text[j] === "`") j += 1;
      i = j;
      continue;
    }
    if (next === at + run.length) return null;
    return { contentStart: at + run.length, contentEnd: next, end: j };
  }
  return null;
}

function closerValid(text: string, at: number, kind: Kind): boolean {
  const before = text[at - 1];
  if (kind === "strong" || kind === "strong-inword") {
    if (!text.startsWith("**", at) || space(before)) return false;
    const after = text[at + 2];
    if (after === "*" || (after !== undefined && /\d/.test(after))) return false;
    if (kind === "strong-inword" && alnum(after)) return false;
    return true;
  }
  if (kind === "em") {
    if (text[at] !== "*" || space(before) || before === "*" || before === "\\") return false;
    const after = text[at + 1];
    return after !== "*" && !(after !== undefined && /\d/.test(after));
  }
  if (text[at] !== "_" || space(before) || before === "_" || before === "\\") return false;
  const after = text[at + 1];
  return after !== "_" && !alnum(after);
}

function findCloser(text: string, from: number, kind: Kind, dead: Set<string>): number {
  const marker = kind === "strong" || kind === "strong-inword" ? "**" : kind === "em" ? "*" : "_";
  for (let i = from; i < text.length; i += 1) {
    const key = `${kind}:${i}`;
    if (dead.has(key)) return -1;
    if (text[i] === "`") {
      const span = codeSpanEnd(text, i);
      if (span) {
        const found = findCloser(text, span.end, kind, dead);
        if (found >= 0) return found;
      }
      continue;
    }
    if (text.startsWith(marker, i) && (marker !== "*" || text[i + 1] !== "*" || kind !== "em")) {
      if (closerValid(text, i, kind)) return i;
      if (marker === "**" || text[i] === marker) {
        dead.add(`${kind}:${from}`);
        return -1;
      }
    }
  }
  dead.add(`${kind}:${from}`);
  return -1;
}

export function renderInline(text: string, depth = 0, keyPrefix = "i"): ReactNode[] {
  if (text.length > maxRun || depth > maxDepth) return [text];
  const out: ReactNode[] = [];
  const dead = new Set<string>();
  let plain = "";
  let key = 0;
  const push = (node: ReactNode) => {
    if (plain) out.push(plain);
    plain = "";
    out.push(node);
  };
  const k = () => `${keyPrefix}.${key++}`;
  let i = 0;
  while (i < text.length) {
    const token = tokenAt(text, i, depth, dead, k);
    if (token) {
      push(token.node);
      i = token.end;
    } else {
      plain += text[i];
      i += 1;
    }
  }
  if (plain) out.push(plain);
  return out;
}

function tokenAt(text: string, i: number, depth: number, dead: Set<string>, k: () => string): Token | null {
  const ch = text[i];
  const rest = text.slice(i, i + maxSpan + 8);
  if (ch === "`") {
    const span = codeSpanEnd(text, i);
    if (span) return { end: span.end, node: <code key={k()}>{text.slice(span.contentStart, span.contentEnd)}</code> };
    return null;
  }
  if (ch === "$") {
    let match = /^\$\$([^$\n]+)\$\$/.exec(rest);
    if (match) return { end: i + match[0].length, node: <MathFormula key={k()} tex={match[1]} display /> };
    match = /^\$(\S(?:(?:[^$\n\\]|\\.)*?\S)?)\$(?!\d)/.exec(rest);
    if (match && !match[1].includes("\n")) return { end: i + match[0].length, node: <MathFormula key={k()} tex={match[1]} /> };
    return null;
  }
  if (ch === "\\") {
    let match = /^\\\(([\s\S]{1,4000}?)\\\)/.exec(rest);
    if (match) return { end: i + match[0].length, node: <MathFormula key={k()} tex={match[1]} /> };
    match = /^\\\[([\s\S]{1,4000}?)\\\]/.exec(rest);
    if (match) return { end: i + match[0].length, node: <MathFormula key={k()} tex={match[1]} display /> };
    const next = text[i + 1];
    if (next && /[!-/:-@[-`{-~]/.test(next)) return { end: i + 2, node: next };
    return null;
  }
  if (ch === "[") {
    const match = /^\[([^\]\n]{0,4000})\]\(\s*([^\s)]+)\s*\)/.exec(rest);
    if (match && isAllowedLinkUrl(match[2])) {
      return { end: i + match[0].length, node: <AnswerLink key={k()} url={match[2]}>{renderInline(match[1], depth + 1, k())}</AnswerLink> };
    }
    return null;
  }
  if (ch === "<") {
    const match = /^<([^\s<>]+)>/.exec(rest);
    if (match && isAllowedLinkUrl(match[1])) return { end: i + match[0].length, node: <AnswerLink key={k()} url={match[1]}>{match[1]}</AnswerLink> };
    return null;
  }
  const before = text[i - 1];
  if (text.startsWith("**", i) && !space(text[i + 2])) {
    const kind: Kind | null = !starWord(before) && before !== "*" ? "strong" : starWord(before) ? "strong-inword" : null;
    if (kind) {
      const close = findCloser(text, i + 2, kind, dead);
      if (close > i + 2) return { end: close + 2, node: <strong key={k()}>{renderInline(text.slice(i + 2, close), depth + 1, k())}</strong> };
    }
    return null;
  }
  if (text.startsWith("__", i) && !alnum(before) && before !== "_") {
    const match = /^__(\S(?:[\s\S]{0,3998}?\S)?)__(?![\p{L}\p{N}_])/u.exec(rest);
    if (match) return { end: i + match[0].length, node: <strong key={k()}>{renderInline(match[1], depth + 1, k())}</strong> };
  }
  if (text.startsWith("~~", i)) {
    const match = /^~~(\S(?:[\s\S]{0,3998}?\S)?)~~/.exec(rest);
    if (match) return { end: i + match[0].length, node: <del key={k()}>{renderInline(match[1], depth + 1, k())}</del> };
    return null;
  }
  if (ch === "*" && !starWord(before) && before !== "*" && before !== "\\" && !space(text[i + 1]) && text[i + 1] !== "*") {
    const close = findCloser(text, i + 1, "em", dead);
    if (close > i) return { end: close + 1, node: <em key={k()}>{renderInline(text.slice(i + 1, close), depth + 1, k())}</em> };
    return null;
  }
  if (ch === "_" && !alnum(before) && before !== "_" && before !== "\\" && !space(text[i + 1]) && text[i + 1] !== "_") {
    const close = findCloser(text, i + 1, "em-under", dead);
    if (close > i) return { end: close + 1, node: <em key={k()}>{renderInline(text.slice(i + 1, close), depth + 1, k())}</em> };
  }
  return null;
}

function AnswerLink({ url, children }: { url: string; children: ReactNode }) {
  return (
    <a
      className="markdown-link"
      href={url}
      rel="noreferrer noopener"
      onClick={(event) => {
        event.preventDefault();
        openAnswerLink(url).catch((error: unknown) => console.error("Could not open link", error));
      }}
    >
      {children}
    </a>
  );
}
