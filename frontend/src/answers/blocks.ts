// The block structure of an answer: paragraphs, lists, quotes, headings, code, display math, rules
// and tables. Anything that does not parse falls back to paragraph text.
import { repairCodeFences, splitCodeSegments } from "./fences";
import { formatQuestionText } from "./questions";

export type BlockKind = "paragraph" | "unordered-list" | "ordered-list" | "blockquote" | "heading" | "code" | "math" | "rule" | "table";
export type Align = "left" | "right" | "center" | null;

export interface Block {
  id: number;
  kind: BlockKind;
  lines: string[];
  start?: number;
  level?: number;
  language?: string;
  align?: Align[];
  rows?: string[][];
  items?: { depth: number; ordered: boolean }[];
}

function indentOf(line: string): number {
  let width = 0;
  for (const ch of line) {
    if (ch === " ") width += 1;
    else if (ch === "\t") width += 4;
    else break;
  }
  return width;
}

// Cells of a table row: split at "|" outside code spans; "\|" is a literal bar.
export function splitCells(line: string): string[] {
  let text = line.trim();
  if (text.startsWith("|")) text = text.slice(1);
  if (text.endsWith("|") && !text.endsWith("\\|")) text = text.slice(0, -1);
  const cells: string[] = [];
  let current = "";
  let inCode = false;
  for (let i = 0; i < text.length; i += 1) {
    const ch = text[i];
    if (ch === "\\" && text[i + 1] === "|") {
      current += "|";
      i += 1;
    } else if (ch === "`") {
      inCode = !inCode;
      current += ch;
    } else if (ch === "|" && !inCode) {
      cells.push(current.trim());
      current = "";
    } else current += ch;
  }
  cells.push(current.trim());
  return cells;
}

const delimiterCell = /^:?-+:?$/;
const listPattern = /^(\s*)([-*+]|(\d+)[.)])\s+(.*)$/;

export function parseBlocks(text: string, knownQuestions: string[] = []): Block[] {
  const blocks: Block[] = [];
  let nextId = 0;
  const numbered = new Set(
    knownQuestions
      .map((question) => question.trim().split("\n")[0].trim())
      .filter((first) => /^\d+[.)]\s/.test(first)),
  );
  let paragraph: string[] = [];
  let quote: string[] = [];
  let table: Block | null = null;
  let math: { close: string; lines: string[]; opener: string; firstLine: string } | null = null;
  let list: Block | null = null;
  let listIndents: number[] = [];

  const emit = (block: Omit<Block, "id">) => blocks.push({ id: nextId++, ...block });
  const closeParagraph = () => {
    if (paragraph.length > 0) emit({ kind: "paragraph", lines: paragraph });
    paragraph = [];
  };
  const closeTable = () => {
    if (table) blocks.push(table);
    table = null;
  };
  const closeList = () => {
    if (list) blocks.push(list);
    list = null;
    listIndents = [];
  };
  const closeQuote = () => {
    if (quote.length > 0) emit({ kind: "blockquote", lines: quote });
    quote = [];
  };
  const mathBackToText = () => {
    if (!math) return;
    const rest = math.firstLine ? math.lines.slice(1) : math.lines;
    paragraph.push(math.opener + math.firstLine, ...rest);
    math = null;
  };

  const handleLine = (raw: string) => {
    let line = raw;
    if (numbered.has(line.trim())) line = formatQuestionText(line.trim());
    if (math) {
      const trimmed = line.trim();
      if (trimmed.endsWith(math.close)) {
        const before = trimmed.slice(0, -math.close.length);
        if (before.trim()) math.lines.push(before);
        const body = math.lines.join("\n").trim();
        math = null;
        emit({ kind: "math", lines: [body] });
      } else math.lines.push(line);
      return;
    }
    const indent = indentOf(line);
    const trimmed = line.trim();
    if (indent < 4 && trimmed.startsWith(">")) {
      closeParagraph();
      closeTable();
      closeList();
      quote.push(trimmed.slice(1).replace(/^ /, ""));
      return;
    }
    closeQuote();
    if (trimmed === "") {
      closeParagraph();
      closeTable();
      return;
    }
    if (table) {
      const current: Block = table;
      if (line.includes("|")) {
        const width = current.rows![0].length;
        const cells = splitCells(line).slice(0, width);
        while (cells.length < width) cells.push("");
        current.rows!.push(cells);
        return;
      }
      closeTable();
    }
    if (paragraph.length > 0 && paragraph[paragraph.length - 1].includes("|") && /^[\s|:-]+$/.test(trimmed) && trimmed.includes("-")) {
      const cells = splitCells(line);
      const header = splitCells(paragraph[paragraph.length - 1]);
      if (cells.every((cell) => delimiterCell.test(cell)) && cells.length === header.length) {
        paragraph.pop();
        closeParagraph();
        const align = cells.map<Align>((cell) =>
          cell.startsWith(":") && cell.endsWith(":") ? "center" : cell.endsWith(":") ? "right" : cell.startsWith(":") ? "left" : null,
        );
        table = { id: nextId++, kind: "table", lines: [], align, rows: [header] };
        return;
      }
    }
    if (trimmed.startsWith("$$") || trimmed.startsWith("\\[")) {
      const opener = trimmed.startsWith("$$") ? "$$" : "\\[";
      const close = opener === "$$" ? "$$" : "\\]";
      const rest = trimmed.slice(2);
      const closeAt = rest.indexOf(close);
      if (closeAt >= 0) {
        if (closeAt === rest.length - 2 && rest.slice(0, closeAt).trim()) {
          closeParagraph();
          closeList();
          emit({ kind: "math", lines: [rest.slice(0, closeAt).trim()] });
          return;
        }
      } else {
        closeParagraph();
        closeList();
        math = { close, lines: rest.trim() ? [rest] : [], opener, firstLine: rest.trim() ? rest : "" };
        return;
      }
    }
    if (/^(?:[-*_][ \t]*){3,}$/.test(trimmed)) {
      closeParagraph();
      closeList();
      emit({ kind: "rule", lines: [] });
      return;
    }
    const heading = /^(#{1,6})\s+(.*?)(?:\s+#+)?\s*$/.exec(trimmed);
    if (heading && indent < 4) {
      closeParagraph();
      closeList();
      const level = heading[1].length;
      emit({ kind: "heading", lines: [heading[2]], ...(level > 1 ? { level } : {}) });
      return;
    }
    const item = listPattern.exec(line);
    if (item) {
      const ordered = item[3] !== undefined;
      const kind: BlockKind = ordered ? "ordered-list" : "unordered-list";
      const itemIndent = indentOf(item[1]);
      closeParagraph();
      if (list && itemIndent > listIndents[0]) {
        const open: Block = list;
        while (listIndents.length > 1 && itemIndent < listIndents[listIndents.length - 1]) listIndents.pop();
        if (itemIndent > listIndents[listIndents.length - 1]) listIndents.push(itemIndent);
        open.lines.push(item[4]);
        open.items!.push({ depth: listIndents.length - 1, ordered });
        return;
      }
      if (!list || list.kind !== kind) {
        closeList();
        const start = ordered ? Number(item[3]) : 1;
        list = { id: nextId++, kind, lines: [], items: [], ...(ordered && start !== 1 ? { start } : {}) };
        listIndents = [itemIndent];
      } else listIndents = [listIndents[0]];
      list.lines.push(item[4]);
      list.items!.push({ depth: 0, ordered });
      return;
    }
    if (list && indent >= 2 && paragraph.length === 0) {
      const open: Block = list;
      open.lines[open.lines.length - 1] += `\n${trimmed}`;
      return;
    }
    closeList();
    paragraph.push(line);
  };

  for (const segment of splitCodeSegments(repairCodeFences(text))) {
    if (segment.kind === "code") {
      mathBackToText();
      closeParagraph();
      closeQuote();
      closeTable();
      closeList();
      emit({ kind: "code", lines: [segment.text], language: segment.language });
      continue;
    }
    for (const line of segment.text.split("\n")) handleLine(line);
  }
  mathBackToText();
  closeParagraph();
  closeQuote();
  closeTable();
  closeList();
  return blocks.sort((a, b) => a.id - b.id);
}
