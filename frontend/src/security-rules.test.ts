import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

// The page's security policy forbids eval, inline style attributes and unnonced style elements, and
// every text from a catalogue or from the user must stay text: the page's own code never builds markup.
const root = import.meta.dirname;
const sources = (readdirSync(root, { recursive: true }) as string[])
  .filter((file) => /\.(ts|tsx)$/.test(file) && !/\.test\.tsx?$/.test(file) && !file.startsWith("test/"))
  .map((file) => ({ file: relative(root, join(root, file)), text: readFileSync(join(root, file), "utf8") }));

describe("page sources", () => {
  it("are all scanned", () => {
    expect(sources.map((source) => source.file)).toEqual(expect.arrayContaining(["main.tsx", "diagnostics/scrub.ts"]));
  });

  it.each([
    ["markup from strings", /dangerouslySetInnerHTML|\.innerHTML\s*=|outerHTML\s*=|insertAdjacentHTML/],
    ["evaluated code", /\beval\s*\(|new Function\s*\(/],
    ["WebAssembly", /\bWebAssembly\b/],
    ["style attributes written as text", /setAttribute\(\s*["']style["']/],
    ["style elements of their own", /createElement\(\s*["']style["']/],
  ])("contain no %s", (_what, pattern) => {
    expect(sources.filter((source) => pattern.test(source.text)).map((source) => source.file)).toEqual([]);
  });
});
