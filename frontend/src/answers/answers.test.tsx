import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { parseBlocks } from "./blocks";
import { closeOpenFence, repairCodeFences, splitCodeSegments } from "./fences";
import { renderInline } from "./inline";
import { MarkdownDocument } from "./MarkdownDocument";
import { detectAnswerChoices, formatQuestionText, selectedChoiceIndices, stripQuizChoices, taskQuestionText, tasksToMarkdown } from "./questions";

const html = (node: Parameters<typeof renderToStaticMarkup>[0]) => renderToStaticMarkup(node);
const inline = (text: string) => html(<>{renderInline(text)}</>);

describe("code fences", () => {
  it("turns a label line followed by code into a fenced block, but leaves prose alone", () => {
    const code = "python\ndef add(a, b):\n    return a + b\n\nprint(add(1, 2))";
    expect(repairCodeFences(code)).toBe("```python\ndef add(a, b):\n    return a + b\n\nprint(add(1, 2))\n```");
    expect(repairCodeFences("python\nis a language people like")).toBe("python\nis a language people like");
  });

  it("expands a one-line snippet and fences code holding backticks with a longer run", () => {
    expect(repairCodeFences("```js console.log(1)```")).toBe("```js\nconsole.log(1)\n```");
    expect(repairCodeFences("js\nconst s = ```x```;")).toBe("````js\nconst s = ```x```;\n````");
  });

  it("closes a fence left open and splits text from code with the opener's indent removed", () => {
    expect(closeOpenFence("```ts\nlet a = 1;\n\n")).toBe("```ts\nlet a = 1;\n```");
    expect(closeOpenFence("no fence")).toBe("no fence");
    expect(splitCodeSegments("intro\n  ```go\n  x := 1\n  ```\nafter")).toEqual([
      { kind: "text", text: "intro" },
      { kind: "code", text: "x := 1", language: "go" },
      { kind: "text", text: "after" },
    ]);
  });
});

describe("questions and answer choices", () => {
  const quiz = { options: [{ id: "A", text: "One" }, { id: "B", text: "Two" }, { id: "C", text: "Three" }], selectedOptionIds: ["C"] };

  it("finds lettered choices only when they run without gaps", () => {
    expect(detectAnswerChoices("Pick one: A. One B. Two C. Three")).toEqual({ stem: "Pick one:", choices: ["A. One", "B. Two", "C. Three"] });
    expect(detectAnswerChoices("Pick one: A. One C. Three")).toBeNull();
    expect(detectAnswerChoices("A. One B. Two")).toBeNull();
  });

  it("marks the selected choice only when the quiz matches the choices", () => {
    expect(selectedChoiceIndices(quiz, ["A. One", "B. Two", "C. Three"])).toEqual([2]);
    expect(selectedChoiceIndices(quiz, ["A. One", "B. Two"])).toEqual([]);
    expect(selectedChoiceIndices({ ...quiz, selectedOptionIds: ["Z"] }, ["A. One", "B. Two", "C. Three"])).toEqual([]);
  });

  it("writes questions in bold, keeps list items, and never lets a star become emphasis", () => {
    expect(formatQuestionText("What is 2*3?\n- a list item")).toBe("**What is 2\u22173?**\n- a list item");
    expect(formatQuestionText("1. First question")).toBe("**1. First question**");
  });

  it("turns a capture result into note markdown with quiz choices and repaired answers", () => {
    const tasks = [
      { question: "Which?\nA. One\nB. Two\nC. Three", answer: "C", quiz },
      { question: "", title: "", answer: "```py\nprint(1)" },
    ];
    expect(stripQuizChoices(tasks[0].question, quiz)).toBe("Which?");
    expect(taskQuestionText(tasks[0])).toBe("Which?\n\nA. One\nB. Two\nC. Three");
    expect(tasksToMarkdown(tasks)).toBe("**Which?**\n\n- A. One\n- B. Two\n- C. Three\n\nC\n\n**Task 2**\n\n```py\nprint(1)\n```");
  });
});

describe("block parser", () => {
  it("reads lists, tables, math, headings and rules", () => {
    const blocks = parseBlocks("# Title\n\n3. three\n\n4. four\n  - nested\n\n| a | b |\n|:-|-:|\n| 1 |\n\n$$\nx^2\n$$\n\n---");
    expect(blocks.map((block) => block.kind)).toEqual(["heading", "ordered-list", "table", "math", "rule"]);
    expect(blocks[1]).toMatchObject({ start: 3, lines: ["three", "four", "nested"], items: [{ depth: 0 }, { depth: 0 }, { depth: 1, ordered: false }] });
    expect(blocks[2]).toMatchObject({ align: ["left", "right"], rows: [["a", "b"], ["1", ""]] });
    expect(blocks[3].lines).toEqual(["x^2"]);
  });

  it("keeps a table with a mismatched delimiter and an unclosed formula as text", () => {
    expect(parseBlocks("| a | b |\n|---|").map((b) => b.kind)).toEqual(["paragraph"]);
    expect(parseBlocks("$$\nx + y")).toEqual([{ id: expect.any(Number), kind: "paragraph", lines: ["$$", "x + y"] }]);
  });

  it("shows a known numbered question bold, not as a list", () => {
    const blocks = parseBlocks("1. What is it?\n\nIt is.", ["1. What is it?"]);
    expect(blocks[0]).toMatchObject({ kind: "paragraph", lines: ["**1. What is it?**"] });
  });
});

describe("inline text", () => {
  it.each([
    ["**bold**text", "<strong>bold</strong>text"],
    ["a**b**c", "a**b**c"],
    ["a**b** c", "a<strong>b</strong> c"],
    ["2*3*4", "2*3*4"],
    ["snake_case_name", "snake_case_name"],
    ["costs $5 and $10", "costs $5 and $10"],
    ["`a*b*`", "<code>a*b*</code>"],
    ["~~gone~~", "<del>gone</del>"],
  ])("%s", (text, expected) => {
    expect(inline(text)).toBe(expected);
  });

  it("renders formulas as math and only http, https and mailto links as links", () => {
    expect(inline("so $x^2$ holds")).toContain('class="markdown-math"');
    expect(inline("[docs](https://example.com)")).toBe('<a class="markdown-link" href="https://example.com" rel="noreferrer noopener">docs</a>');
    expect(inline("[x](javascript:alert(1))")).not.toContain("<a");
    expect(inline("<mailto:me@example.com>")).toContain('href="mailto:me@example.com"');
    expect(inline("<javascript:alert(1)>")).toBe("&lt;javascript:alert(1)&gt;");
  });

  it("shows hostile markup as text and caps hostile inputs", () => {
    expect(inline('<script>alert(1)</script><img src=x onerror="alert(2)">')).not.toMatch(/<script|<img/);
    const long = "*a".repeat(9000);
    expect(inline(long)).toBe(long);
  });
});

describe("MarkdownDocument", () => {
  it("shows a bold question with choices and marks the AI's choice", () => {
    const quiz = { options: [{ id: "A", text: "One" }, { id: "B", text: "Two" }, { id: "C", text: "Three" }], selectedOptionIds: ["C"] };
    const out = html(<MarkdownDocument text={"**Which? A. One B. Two C. Three**"} formatQuestions quizzes={[quiz]} quizAnswerLabel="AI" />);
    expect(out).toContain('<p class="markdown-strong-paragraph" dir="auto"><strong>Which?</strong></p>');
    expect(out.match(/<li[^>]*>/g)).toEqual(['<li dir="auto">', '<li dir="auto">', '<li class="is-ai-selected-choice" dir="auto">']);
    expect(out).toContain('aria-label="AI"');
  });

  it("renders nothing, not even the trailer, for an empty text", () => {
    expect(html(<MarkdownDocument text="" className="doc" afterLastBlock={<i>after</i>} />)).toBe('<div class="doc"></div>');
  });
});
