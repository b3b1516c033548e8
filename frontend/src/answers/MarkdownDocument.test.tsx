// @vitest-environment happy-dom
// A document that grows or changes in one block draws that block alone: the inline text of the
// others is not rendered again.
import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MarkdownDocument } from "./MarkdownDocument";

const inlined: string[] = [];
vi.mock("./inline", async (original) => {
  const real = await original<typeof import("./inline")>();
  return {
    ...real,
    renderInline: (text: string, ...rest: [number?, string?]) => {
      inlined.push(text);
      return real.renderInline(text, ...rest);
    },
  };
});

afterEach(() => {
  cleanup();
  inlined.length = 0;
});

const questions = ["Which?"];
const noQuizzes: never[] = [];
const quiz = { options: [{ id: "A", text: "One" }, { id: "B", text: "Two" }], selectedOptionIds: ["B"] };
const start = "**Which?**\n\n- A. One\n- B. Two\n\nThe first part.\n\n```ts\nlet a = 1;\n```\n\nThe second";

describe("a document redrawn", () => {
  it("draws only the block that grew, and keeps the others' elements", () => {
    const { container, rerender } = render(<MarkdownDocument text={start} formatQuestions questions={questions} quizzes={noQuizzes} highlightCode={false} />);
    const first = container.querySelector("p:nth-of-type(2)");
    expect(first?.textContent).toBe("The first part.");
    inlined.length = 0;
    rerender(<MarkdownDocument text={`${start} part grows`} formatQuestions questions={questions} quizzes={noQuizzes} highlightCode={false} />);
    expect(inlined).toEqual(["The second part grows"]);
    expect(container.querySelector("p:nth-of-type(2)")).toBe(first);
    expect(container.firstElementChild?.lastElementChild?.textContent).toBe("The second part grows");
  });

  it("draws the choices again when their quiz or label changes, and nothing else", () => {
    const { container, rerender } = render(<MarkdownDocument text={start} formatQuestions questions={questions} quizzes={noQuizzes} />);
    expect(container.querySelectorAll(".markdown-answer-choices li")).toHaveLength(2);
    expect(container.querySelector(".is-ai-selected-choice")).toBeNull();
    inlined.length = 0;
    rerender(<MarkdownDocument text={start} formatQuestions questions={questions} quizzes={[quiz]} quizAnswerLabel="AI" />);
    expect(inlined).toEqual(["A. One", "B. Two"]);
    expect(container.querySelector(".is-ai-selected-choice")?.textContent).toBe("B. Two");
    expect(container.querySelector('[aria-label="AI"]')).not.toBeNull();
  });
});
