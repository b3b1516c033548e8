// The tokeniser behind code highlighting, on a machine so loaded that tokenising a line takes
// longer than the grammar's usual cut-off (the first use of a grammar compiles its patterns).
import { afterEach, describe, expect, it, vi } from "vitest";
import { createHighlightEngine } from "./highlight-engine";

afterEach(() => vi.restoreAllMocks());

describe("the highlight engine", () => {
  it("colours the whole of every line however long tokenising takes", async () => {
    const engine = await createHighlightEngine();
    await engine.addLanguage((await import("shiki/langs/typescript.mjs")).default);
    // Every look at the clock finds it a second later: any time limit is passed on the first step.
    let now = Date.now();
    vi.spyOn(Date, "now").mockImplementation(() => (now += 1000));
    const lines = engine.tokenize('const value = compute(1, "text"); // a step\nlet n = 42;', "typescript");
    expect(lines.map((line) => line.map((token) => token.content).join(""))).toEqual(['const value = compute(1, "text"); // a step', "let n = 42;"]);
    const first = lines[0];
    const colourOf = (text: string) => first.find((token) => token.content.includes(text))?.light;
    // Cut short, the rest of a line would be one token in the colour of where the cut fell.
    expect(first.find((token) => token.content === "value")).toBeDefined();
    expect(first.find((token) => token.content === '"text"' || token.content === "text")).toBeDefined();
    expect(new Set([colourOf("const"), colourOf("compute"), colourOf("text"), colourOf("a step")]).size).toBe(4);
    expect(lines[1].find((token) => token.content === "42")).toBeDefined();
  });
});
