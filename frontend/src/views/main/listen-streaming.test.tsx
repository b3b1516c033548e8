// @vitest-environment happy-dom
// A streamed Listen answer against the whole workspace: each piece the core sends redraws the block
// that grows and nothing else, and a Listen status or a filed answer redraws the note but not the
// workspace's panels, toolbar and footer. The note view, the answers' documents and the tooltips
// (every button of the toolbar, the panels and the footer has one) are counted.
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import i18next from "i18next";
import { I18nextProvider } from "react-i18next";
import english from "../../i18n/locales/en.json";
import { setBridge } from "../../bridge/api";
import { FakeBridge, type Handler } from "../../test/fake-bridge";
import { defaultSettingsState } from "../../settings/model";
import type { SettingsState } from "../../records/settings";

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

const { Workspace } = await import("./Workspace");

const i18n = i18next.createInstance();
beforeAll(async () => {
  await i18n.init({ lng: "en", interpolation: { escapeValue: false }, resources: { en: { translation: english } } });
});
afterEach(() => cleanup());

const filed = "**What is the capital of France?**\n\nParis.";
const note = {
  id: "note-1",
  title: "Geography",
  text: filed,
  updatedAt: "2026-01-01T10:00:00.000Z",
  readOnly: true,
  contextId: "ctx-1",
  captureSessionStarts: [0],
  captureSessionTimestamps: ["2026-01-01T10:00:00.000Z"],
  captureSessionDurationsMs: [null],
  captureSessionKinds: ["listen"],
  captureSessionSources: [{ provider: "openai", model: "gpt" }],
  captureSessionQuestions: [["What is the capital of France?"]],
  captureSessionRecordingIds: ["listen-1"],
};

function answering(extra: Record<string, unknown> = {}) {
  return {
    active: true,
    aiConfigured: true,
    cloudConfigured: false,
    transcriptionConfigured: true,
    transcriptionBackend: "cloud",
    error: null,
    stopReason: null,
    warning: null,
    listenLimit: { minutes: 60, remainingMs: 3_000_000 },
    phase: "answering",
    sessionId: "listen-1",
    transcript: "And of Italy?",
    demoScenarioId: null,
    ...extra,
  };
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

function workspaceBridge(): FakeBridge {
  const handlers: Record<string, Handler> = {
    initialize_sessions_state: () => ({ activeSessionId: "note-1", orderInitialized: true, analysisBackfillVersion: 2, seededSessionIds: [], sessions: [note] }),
    apply_sessions_mutations: () => null,
    context_presets_list: () => [],
    project_context_status: () => ({ mode: "custom", customInstructions: "", job: null, language: null, responseLength: null, materials: [], presetId: null, presetModified: false }),
    voice_status: () => answering({ active: false, phase: "idle", sessionId: null, transcript: "", listenLimit: null }),
    voice_start: () => answering({ phase: "listening", transcript: "" }),
    voice_stop: () => answering({ active: false, phase: "idle", sessionId: null, transcript: "", listenLimit: null }),
  };
  // Every other command of the workspace's start answers nothing.
  return new FakeBridge(new Proxy(handlers, { get: (target, key: string) => target[key] ?? (() => null) }));
}

// The workspace with the note above, Listen started and its first question asked.
async function listening() {
  const bridge = workspaceBridge();
  setBridge(bridge);
  const settings: SettingsState = defaultSettingsState("linux");
  settings.application.voiceCloudDisclosureAccepted = true;
  const view = render(
    <I18nextProvider i18n={i18n}>
      <Workspace platform="linux" windowsBackdrop={false} captureShowsBlankWindow={false} userId={null} email={null} settings={settings} updateSettings={() => undefined} />
    </I18nextProvider>,
  );
  const page = view.container;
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
