import { describe, expect, it } from "vitest";
import { answerBlocks } from "./answer-blocks";
import { regenerationRange, replaceRegeneratedAnswer } from "./regeneration";
import type { QuizAnswer, StoredSession } from "../records/sessions";

const quiz = (id: string): QuizAnswer => ({ options: [{ id: "A", text: id }, { id: "B", text: "other" }], selectedOptionIds: ["A"] });

describe("answer blocks", () => {
  it("cut a section at each known question, skipping one that is not there", () => {
    const text = "**First?**\n\nYes.\n\n**Second?**\n\nNo.";
    expect(answerBlocks(text, ["First?", "Missing?", "Second?"])).toEqual([
      { start: 0, end: 18, question: "First?", answer: "Yes.", text: "**First?**\n\nYes." },
      { start: 18, end: text.length, question: "Second?", answer: "No.", text: "**Second?**\n\nNo." },
    ]);
  });

  it("find a question with asterisks by its bold line", () => {
    const text = "**Is 2∗3 six?**\n\nYes.";
    expect(answerBlocks(text, ["Is 2*3 six?"]).map((block) => block.answer)).toEqual(["Yes."]);
  });

  it("skip a known question that occurs only inside fenced code", () => {
    const text = "**First?**\n\n```\n**Second?**\n```\n\nMore.";
    expect(answerBlocks(text, ["First?", "Second?"]).map((block) => block.question)).toEqual(["First?"]);
  });

  it("without known questions, take bold lines outside code; two in a row make one question", () => {
    const text = "**Line one**\n**line two**\n\nAnswer.\n\n~~~\n**not a question**\n~~~\n\n**Next?**\n\nB.";
    const blocks = answerBlocks(text);
    expect(blocks.map((block) => block.question)).toEqual(["Line one\nline two", "Next?"]);
    expect(blocks[0].answer).toBe("Answer.\n\n~~~\n**not a question**\n~~~");
  });
});

describe("regenerating one answer block", () => {
  // A Listen section between two other sections; its second question carries answer choices.
  const listen = "**Why?**\n\nBecause.\n\n**Pick one A. red B. other**\n\nA.\n\n**How?**\n\nSo.";
  const text = `**Before**\n\nx\n\n${listen}\n\n**After**\n\ny`;
  const listenStart = "**Before**\n\nx\n\n".length;
  const afterStart = listenStart + listen.length + 2;
  const session: StoredSession = {
    id: "n",
    title: "",
    text,
    updatedAt: "t",
    readOnly: true,
    captureSessionStarts: [0, listenStart, afterStart],
    captureSessionKinds: ["select", "listen", "select"],
    captureSessionQuestions: [null, ["Why?", "Pick one A. red B. other", "How?"], null],
    captureSessionQuizzes: [null, [quiz("red")], null],
  };

  it("takes the block's range and its one question; a block without an answer has none", () => {
    const range = regenerationRange(session, 1, 0)!;
    expect(text.slice(range.start, range.end)).toBe("**Why?**\n\nBecause.\n\n");
    expect(range).toMatchObject({ original: "**Why?**\n\nBecause.", questions: ["Why?"] });
    expect(regenerationRange(session, 1, 5)).toBeNull();
    expect(regenerationRange({ ...session, text: text.replace("Because.", "") }, 1, 0)).toBeNull();
  });

  it.each([
    ["the last block, moving the next section", 2, "**How?**\n\nLike this, longer.", [quiz("red")]],
    ["a block without choices and without a new quiz: quizzes kept", 0, "**Why?**\n\nNew.", [quiz("red")]],
  ])("replaces only %s", (_name, block, fresh, quizzes) => {
    const next = replaceRegeneratedAnswer(session, 1, fresh, { tasks: [{ question: "q", answer: "a" }] }, "now", block);
    const old = regenerationRange(session, 1, block)!;
    expect(next.text).toBe(text.slice(0, old.start) + fresh + "\n\n" + text.slice(old.end));
    expect(next.captureSessionStarts).toEqual([0, listenStart, afterStart + next.text.length - text.length]);
    expect(next.captureSessionQuestions?.[1]).toEqual(session.captureSessionQuestions?.[1]);
    expect(next.captureSessionQuizzes?.[1]).toEqual(quizzes);
    expect(next.captureSessionResponseTimestamps).toEqual([null, "now", null]);
  });

  it("replaces exactly the quiz of a block whose question has choices", () => {
    const next = replaceRegeneratedAnswer(session, 1, "**Pick one**\n\n- A. red\n- B. other", { tasks: [{ question: "q", answer: "", quiz: quiz("blue") }] }, "now", 1);
    expect(next.captureSessionQuizzes?.[1]).toEqual([quiz("blue")]);
    const none = replaceRegeneratedAnswer(session, 1, "**Pick one**\n\nNone.", { tasks: [{ question: "q", answer: "None." }] }, "now", 1);
    expect(none.captureSessionQuizzes?.[1]).toEqual([]);
  });
});
