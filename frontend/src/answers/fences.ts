// Code fences in model answers: models often leave code unfenced, put the language on a line of its
// own, or forget to close a fence. These helpers repair that before anything is rendered.

export const codeLanguageLabels = [
  "bash", "c", "c#", "c++", "cpp", "cs", "css", "go", "html", "java", "javascript", "js", "json", "jsx",
  "kotlin", "py", "python", "rs", "rust", "sh", "sql", "swift", "ts", "tsx", "typescript",
];
const labelSet = new Set(codeLanguageLabels);

export type TextSegment = { kind: "text"; text: string } | { kind: "code"; text: string; language: string };

interface Fence {
  marker: string;
  indent: number;
  language: string;
}

const openerPattern = /^( {0,8})(`{3,}|~{3,})(.*)$/;

export function normalizeLineBreaks(text: string): string {
  return text.replace(/\r\n?/g, "\n");
}

function parseOpener(line: string): Fence | null {
  const match = openerPattern.exec(line);
  if (!match) return null;
  const marker = match[2];
  const info = match[3];
  if (marker[0] === "`" && info.includes("`")) return null;
  return { marker, indent: match[1].length, language: info.trim().split(/\s+/)[0] ?? "" };
}

function isCloser(line: string, fence: Fence): boolean {
  const match = /^ {0,8}(`{3,}|~{3,})[ \t]*$/.exec(line);
  return !!match && match[1][0] === fence.marker[0] && match[1].length >= fence.marker.length;
}

// An opener indented by more than three spaces counts only when a closer follows.
function openerAt(lines: string[], index: number): Fence | null {
  const fence = parseOpener(lines[index]);
  if (!fence) return null;
  if (fence.indent <= 3) return fence;
  for (let i = index + 1; i < lines.length; i += 1) if (isCloser(lines[i], fence)) return fence;
  return null;
}

function withoutBoldPair(line: string): string {
  const match = /^(\s*)\*\*(.*)\*\*(\s*)$/.exec(line);
  return match ? match[1] + match[2] + match[3] : line;
}

const listItem = /^\s*(?:[-+*]|\d+[.)])\s/;
const name = String.raw`[A-Za-z_$][\w$]*`;
const codeStarts: RegExp[] = [
  new RegExp(String.raw`^(?:export\s+)?(?:default\s+)?(?:async\s+)?function\*?\s*(?:${name})?\s*[(<]`),
  new RegExp(String.raw`^(?:(?:export|abstract)\s+)?class\s+${name}\s*(?:[({:<]|extends\b|implements\b|$)`),
  new RegExp(String.raw`^(?:export\s+)?(?:interface|enum|struct|trait|impl)\s+${name}`),
  new RegExp(String.raw`^(?:export\s+)?type\s+${name}\s*[=<]`),
  new RegExp(String.raw`^(?:export\s+)?(?:const|let|var|val)\s+(?:${name}|\[|\{)[^=:;]*[=:;]`),
  new RegExp(String.raw`^(?:async\s+)?def\s+${name}\s*\(`),
  new RegExp(String.raw`^(?:pub(?:\([^)]*\))?\s+)?fn\s+${name}`),
  /^func\s+[\w(]/,
  new RegExp(String.raw`^import\s*(?:${name}|["'@./{*])`),
  /^from\s+\S+\s+import\b/,
  new RegExp(String.raw`^package\s+${name}`),
  new RegExp(String.raw`^using\s+[\w.]+\s*;`),
  /^(?:#include|#!|\/\/|\/\*|@[A-Za-z])/,
  /^(?:if|for|while|switch|catch)\s*\(/,
  new RegExp(String.raw`^for\s+${name}\s+in\b`),
  /^return\b.*;$/,
  /^(?:SELECT|INSERT|UPDATE|DELETE|CREATE|ALTER|WITH)\s/,
  /^<[A-Za-z!/]/,
  /^(?:npm|pnpm|yarn|npx|git|cd|echo|curl|sudo|pip|cargo|go)\s/,
  /^[{}[\]]/,
  /^[\w$]+(?:\.[\w$]+)*\s*\(.*\)\s*[;{]?$/,
  /^[\w$]+(?:[.[\]\w$"']*)\s*(?:[-+*/%|&]?=(?!=)|=>)\s*\S/,
];

export function looksLikeCode(line: string): boolean {
  const plain = withoutBoldPair(line);
  if (listItem.test(plain)) return false;
  const trimmed = plain.trim();
  return trimmed.length > 0 && codeStarts.some((pattern) => pattern.test(trimmed));
}

// A backtick run one longer than the longest run inside the code, and at least three.
export function fenceMarkerFor(code: string): string {
  let longest = 0;
  for (const run of code.match(/`+/g) ?? []) longest = Math.max(longest, run.length);
  return "`".repeat(Math.max(3, longest + 1));
}

export function writeFence(code: string, language: string): string {
  const marker = fenceMarkerFor(code);
  return `${marker}${language}\n${code}\n${marker}`;
}

const oneLineSnippet = /^ {0,3}(`{3,})([^\s`]+)\s+(.*?)\1\s*$/;

export function repairCodeFences(text: string): string {
  const lines = normalizeLineBreaks(text).split("\n");
  const out: string[] = [];
  let open: Fence | null = null;
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i];
    if (open) {
      out.push(line);
      if (isCloser(line, open)) open = null;
      continue;
    }
    const snippet = oneLineSnippet.exec(line);
    if (snippet && labelSet.has(snippet[2].toLowerCase()) && snippet[3].trim()) {
      out.push(writeFence(snippet[3].trim(), snippet[2].toLowerCase()));
      continue;
    }
    const fence = openerAt(lines, i);
    if (fence) {
      open = fence;
      out.push(line);
      continue;
    }
    const label = withoutBoldPair(line).trim().toLowerCase();
    if (labelSet.has(label) && i + 1 < lines.length && looksLikeCode(lines[i + 1])) {
      const code: string[] = [];
      let j = i + 1;
      for (; j < lines.length; j += 1) {
        if (openerAt(lines, j)) break;
        if (lines[j].trim() === "") {
          let k = j + 1;
          while (k < lines.length && lines[k].trim() === "") k += 1;
          if (k < lines.length && (/^(?:\t| {2,})/.test(lines[k]) || looksLikeCode(lines[k]))) {
            code.push("");
            continue;
          }
          break;
        }
        code.push(withoutBoldPair(lines[j]));
      }
      while (code.length > 0 && code[code.length - 1].trim() === "") code.pop();
      out.push(writeFence(code.join("\n"), label));
      i = j - 1;
      continue;
    }
    out.push(line);
  }
  return out.join("\n");
}

export function closeOpenFence(text: string): string {
  const lines = normalizeLineBreaks(text).split("\n");
  let open: Fence | null = null;
  for (let i = 0; i < lines.length; i += 1) {
    if (open) {
      if (isCloser(lines[i], open)) open = null;
    } else {
      open = openerAt(lines, i);
    }
  }
  if (!open) return text;
  return `${text.replace(/\n+$/, "")}\n${open.marker}`;
}

export function splitCodeSegments(text: string): TextSegment[] {
  const lines = normalizeLineBreaks(text).split("\n");
  const segments: TextSegment[] = [];
  let prose: string[] = [];
  const flushProse = () => {
    if (prose.length > 0) segments.push({ kind: "text", text: prose.join("\n") });
    prose = [];
  };
  for (let i = 0; i < lines.length; i += 1) {
    const fence = openerAt(lines, i);
    if (!fence) {
      prose.push(lines[i]);
      continue;
    }
    flushProse();
    const code: string[] = [];
    let j = i + 1;
    for (; j < lines.length && !isCloser(lines[j], fence); j += 1) {
      const strip = Math.min(fence.indent, /^ */.exec(lines[j])![0].length);
      code.push(lines[j].slice(strip));
    }
    segments.push({ kind: "code", text: code.join("\n"), language: fence.language });
    i = j;
  }
  flushProse();
  return segments;
}
