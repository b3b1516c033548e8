// @vitest-environment happy-dom
// A streamed Listen answer against the whole workspace: each piece the core sends redraws the block
// that grows and nothing else, and a Listen status or a filed answer redraws the note but not the
// workspace's panels, toolbar and footer. The note view, the answers' documents and the tooltips
// (every button of the toolbar, the panels and the footer has one) are counted.
import { act, cleanup, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { coreVoiceStatus, filedListenNote, renderListenWorkspace } from "../../test/listen-workspace";
import type { CoreVoiceStatus } from "../../records/listen";

const renders = { tooltips: [] as string[], note: 0, documents: [] as string[] };

vi.mock("../../components/AppTooltip", async (original) => {
  const real = await original<typeof import("../../components/AppTooltip")>();
  return {
    ...real,
    AppTooltip: (props: Parameters<typeof real.AppTooltip>[0]) => {
      renders.tooltips.push(String(props.label));
      return real.AppTooltip(props);
    },
  };
});
vi.mock("./NoteView", async (original) => {
  const real = await original<typeof import("./NoteView")>();
  const Counted = (props: Parameters<typeof real.NoteView>[0]) => {
    renders.note += 1;
    return <real.NoteView {...props} />;
  };
  return { ...real, NoteView: Counted };
});
vi.mock("../../answers/MarkdownDocument", async (original) => {
  const real = await original<typeof import("../../answers/MarkdownDocument")>();
  const { memo } = await import("react");
  return {
    ...real,
    MarkdownDocument: memo(function Counted(props: { text: string }) {
      renders.documents.push(props.text);
      return <div className="markdown-document">{props.text}</div>;
    }),
  };
});

afterEach(() => cleanup());

const note = { ...filedListenNote, captureSessionRecordingIds: ["listen-1"] };

function answering(extra: Partial<CoreVoiceStatus> = {}) {
  return coreVoiceStatus({
    active: true,
    listenLimit: { minutes: 60, remainingMs: 3_000_000 },
    phase: "answering",
    sessionId: "listen-1",
    transcript: "And of Italy?",
    ...extra,
  });
}

function voiceAnswer(question: string, answer: string, captureId = "capture-2") {
  return {
    projectId: "ctx-1",
    owner: "",
    sessionId: "listen-1",
    recognizedText: question,
    demoScenarioId: null,
    batch: {
      status: "ok",
      captureId,
      noteTitle: "Geography",
      summary: "",
      analysisSource: { provider: "openai", model: "gpt" },
      generationMs: 10,
      ignoredRegionCount: 0,
      tasks: [{ id: `task-of-${captureId}`, kind: "general", title: "", question, answer }],
    },
  };
}

// The workspace with the note above, Listen started and its first question asked.
async function listening() {
  const idle = () => answering({ active: false, phase: "idle", sessionId: null, transcript: "", listenLimit: null });
  const { bridge, page } = await renderListenWorkspace(
    { voice_status: idle, voice_start: () => answering({ phase: "listening", transcript: "" }), voice_stop: idle },
    note,
  );
  await waitFor(() => expect(page.querySelector(".workspace-listen-answer")).not.toBeNull());
  await waitFor(() => expect(bridge.listenerCount("voice-answer-progress")).toBe(1));
  act(() => (page.querySelector(".workspace-footer-mode.is-listen") as HTMLButtonElement).click());
  await waitFor(() => expect(page.querySelector('[role="timer"]')).not.toBeNull());
  act(() => bridge.deliver("voice-status-changed", answering()));
  // The run's first question opens a Listen section of its own below the filed answer.
  const sections = () => page.querySelectorAll(".workspace-note-capture-session");
  await waitFor(() => expect(sections()).toHaveLength(2));
  return { bridge, page, sections };
}

describe("a streamed Listen answer in the workspace", () => {
  it("redraws only the growing answer for each piece", async () => {
    const { bridge, page, sections } = await listening();

    const reset = () => {
      renders.tooltips.length = 0;
      renders.note = 0;
      renders.documents.length = 0;
    };
    const pieces = ["Rome", "Rome is", "Rome is the capital of Italy."];
    for (const text of pieces) {
      reset();
      act(() => bridge.deliver("voice-answer-progress", { sessionId: "listen-1", noteTitle: "Geography", text }));
      await waitFor(() => expect(sections()[1].textContent).toContain(text));
      expect(renders.tooltips, "the workspace redrew").toEqual([]);
      expect(renders.note, "the note view redrew").toBe(0);
      expect(renders.documents).toEqual([`**And of Italy?**\n\n${text}`]);
    }
    expect(sections()[0].textContent).toContain("Paris.");

    // Filed: the note shows the answer with its buttons; nothing else is redrawn. The answer is
    // drawn in the task it arrived in, and filed and saved in a task of its own.
    reset();
    const saves = () => bridge.calls.filter((call) => call.command === "apply_sessions_mutations").length;
    const savedBefore = saves();
    act(() => bridge.deliver("voice-answer", voiceAnswer("And of Italy?", "Rome is the capital of Italy.")));
    expect(sections()[1].textContent).toContain("Rome is the capital of Italy.");
    expect(saves()).toBe(savedBefore);
    await waitFor(() => expect(saves()).toBe(savedBefore + 1));
    await waitFor(() => expect(sections()[1].querySelector(".workspace-note-regenerate-button")).not.toBeNull());
    expect(renders.note).toBeGreaterThan(0);
    // The filed answer's buttons, and the sessions panel's own (its list shows the note anew).
    expect(renders.tooltips.toSorted()).toEqual(["Copy question and answer", "Regenerate answer", "Sessions"]);
    // The next status and the next question reach the note alone.
    reset();
    act(() => bridge.deliver("voice-status-changed", answering({ phase: "listening", transcript: "" })));
    await waitFor(() => expect(page.querySelector(".workspace-note-listening-status")?.textContent).toBe("Waiting for a question…"));
    reset();
    act(() => bridge.deliver("voice-status-changed", answering({ transcript: "And of Spain?" })));
    await waitFor(() => expect([...page.querySelectorAll(".markdown-document")].at(-1)?.textContent).toBe("**And of Spain?**"));
    expect(renders.note).toBeGreaterThan(0);
    expect(renders.tooltips).toEqual([]);
  });

  it("draws a burst of pieces as its first and its newest, and the filed answer at once", async () => {
    const { bridge, sections } = await listening();
    renders.documents.length = 0;
    const piece = (text: string, sessionId = "listen-1") => bridge.deliver("voice-answer-progress", { sessionId, noteTitle: "Geography", text });
    act(() => piece("Rome"));
    expect(renders.documents).toEqual(["**And of Italy?**\n\nRome"]);
    act(() => {
      piece("Rome is");
      piece("Rome is the capital", "listen-0");
      piece("Rome is the capital of");
    });
    expect(renders.documents).toEqual(["**And of Italy?**\n\nRome"]);
    await waitFor(() => expect(sections()[1].textContent).toContain("Rome is the capital of"));
    expect(renders.documents).toEqual(["**And of Italy?**\n\nRome", "**And of Italy?**\n\nRome is the capital of"]);
    // A piece waiting for its turn gives way to the filed answer, drawn in the task it arrived in.
    act(() => {
      piece("Rome is the capital of It");
      bridge.deliver("voice-answer", voiceAnswer("And of Italy?", "Rome is the capital of Italy."));
    });
    expect(sections()[1].textContent).toContain("Rome is the capital of Italy.");
    await waitFor(() => expect(sections()[1].querySelector(".workspace-note-regenerate-button")).not.toBeNull());
    expect(renders.documents.filter((text) => text.endsWith("of It"))).toEqual([]);
  });

  it("files every answer of a quick run, also one the next answer follows before it was filed", async () => {
    const { bridge, page } = await listening();
    const saves = () => bridge.calls.filter((call) => call.command === "apply_sessions_mutations").length;
    const savedBefore = saves();
    act(() => bridge.deliver("voice-answer", voiceAnswer("And of Italy?", "Rome is the capital of Italy.")));
    act(() => bridge.deliver("voice-answer", voiceAnswer("And of Spain?", "Madrid is the capital of Spain.", "capture-3")));
    await waitFor(() => expect(saves()).toBe(savedBefore + 2));
    await waitFor(() => {
      const text = page.querySelector(".workspace-note")?.textContent ?? page.textContent ?? "";
      expect(text).toContain("Rome is the capital of Italy.");
      expect(text).toContain("Madrid is the capital of Spain.");
    });
  });
});
