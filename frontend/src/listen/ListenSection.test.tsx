// @vitest-environment happy-dom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import i18next from "i18next";
import { I18nextProvider } from "react-i18next";
import english from "../i18n/locales/en.json";
import { ListenSection, type ListenSectionProps } from "./ListenSection";
import { ListenLiveContext } from "./ListenLiveAnswer";
import type { VoiceAnswerProgress } from "../records/listen";

// Each rendering of an answer document is recorded with the text it drew.
const drawn: string[] = [];
vi.mock("../answers/MarkdownDocument", () => ({
  MarkdownDocument: ({ text }: { text: string }) => {
    drawn.push(text);
    return <div className="doc">{text}</div>;
  },
}));

const i18n = i18next.createInstance();
beforeAll(async () => {
  await i18n.init({ lng: "en", interpolation: { escapeValue: false }, resources: { en: { translation: english } } });
});
afterEach(() => {
  cleanup();
  drawn.length = 0;
});

const questions = ["First?"];
const quizzes: never[] = [];
const onCopy = () => undefined;
const props = (text: string, extra: Partial<ListenSectionProps> = {}): ListenSectionProps => ({
  sectionKey: "N:capture-0",
  kind: "listen",
  text,
  hasSource: true,
  questions,
  quizzes,
  current: true,
  listenOnScreen: true,
  demoActive: false,
  voiceStatus: "questionDetected",
  voiceError: null,
  pendingQuestion: "Second?",
  questionDetected: true,
  last: true,
  copied: null,
  onCopy,
  sectionIndex: 0,
  regeneratingBlock: null,
  regenerationBusy: false,
  ...extra,
});

const view = (p: ListenSectionProps) => (
  <I18nextProvider i18n={i18n}>
    <ListenSection {...p} />
  </I18nextProvider>
);

describe("a Listen section while an answer streams", () => {
  it("redraws only the growing answer for each streamed piece", () => {
    const filed = "**First?**\n\nYes.";
    let progress: VoiceAnswerProgress | null = null;
    const listeners = new Set<() => void>();
    const source = {
      subscribeProgress: (listener: () => void) => (listeners.add(listener), () => void listeners.delete(listener)),
      getProgress: () => progress,
    };
    const streamed = { current: false };
    const { container } = render(
      <ListenLiveContext.Provider value={{ source, sessionId: "L1", streamed }}>{view(props(`${filed}\n\n**Second?**`))}</ListenLiveContext.Provider>,
    );
    expect(container.querySelectorAll(".workspace-listen-answer")).toHaveLength(2);
    expect(drawn).toEqual([filed, "**Second?**"]);
    const piece = (sessionId: string, text: string) => {
      drawn.length = 0;
      act(() => {
        progress = { sessionId, noteTitle: "N", text };
        for (const listener of listeners) listener();
      });
    };
    piece("L1", "Because");
    piece("L1", "Because it is.");
    expect(drawn).toEqual(["**Second?**\n\nBecause it is."]);
    expect(streamed.current).toBe(true);
    // A piece of another Listen session leaves the question as it was.
    piece("L2", "Not this one.");
    expect(drawn).toEqual(["**Second?**"]);
    // The filed answer has its copy button; the streaming one gets it only once it is filed.
    expect(container.querySelectorAll("[aria-label='Copy question and answer']")).toHaveLength(1);
    expect(container.querySelector(".workspace-note-listening-status")?.textContent).toBe("Answering…");
  });

  it("files the streamed answer in the same block, and turns the regenerate buttons off and on without redrawing any answer", () => {
    const filed = "**First?**\n\nYes.";
    const answered = `${filed}\n\n**Second?**\n\nBecause it is.`;
    const onRegenerate = vi.fn();
    const streaming = props(answered, { onRegenerate, regenerationBusy: true });
    const { container, rerender } = render(view(streaming));
    const live = container.querySelectorAll(".workspace-listen-answer")[1];
    expect(container.querySelectorAll(".workspace-note-regenerate-button")).toHaveLength(1);
    expect(container.querySelector<HTMLButtonElement>(".workspace-note-regenerate-button")?.disabled).toBe(true);
    // Filed: the streaming block becomes the filed one, with both buttons, still disabled.
    drawn.length = 0;
    const filedProps = { ...streaming, questions: ["First?", "Second?"], pendingQuestion: null, questionDetected: false, voiceStatus: "listening" as const };
    rerender(view(filedProps));
    expect(container.querySelectorAll(".workspace-listen-answer")[1]).toBe(live);
    expect(drawn).toEqual(["**Second?**\n\nBecause it is."]);
    const buttons = () => [...container.querySelectorAll<HTMLButtonElement>(".workspace-note-regenerate-button")];
    expect(buttons().map((button) => button.disabled)).toEqual([true, true]);
    drawn.length = 0;
    rerender(view({ ...filedProps, regenerationBusy: false }));
    expect(drawn).toEqual([]);
    expect(buttons().map((button) => button.disabled)).toEqual([false, false]);
    act(() => buttons()[1].click());
    expect(onRegenerate).toHaveBeenCalledWith(0, 1);
  });

  it.each([
    ["the current section", true, "workspace-listen-session"],
    ["an earlier section", false, "workspace-note-mode"],
  ])("shows the badge of %s", (_name, current, className) => {
    const { container } = render(view(props("**First?**\n\nYes.", { current, pendingQuestion: null, questionDetected: false })));
    expect(container.firstElementChild?.classList.contains(className)).toBe(true);
    expect(container.querySelector(".workspace-note-mode")?.textContent).toBe("Listen");
  });

  it("shows a section without questions in the current language, without copy buttons", () => {
    const { container } = render(view(props("Keine Fragen erkannt", { hasSource: false, current: false })));
    expect(container.querySelector(".workspace-note-empty-listen")?.textContent).toBe("No questions detected");
    expect(container.querySelectorAll("button")).toHaveLength(0);
  });
});
