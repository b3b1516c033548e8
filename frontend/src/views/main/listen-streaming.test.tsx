// @vitest-environment happy-dom
// A streamed Listen answer against the whole workspace: each piece the core sends redraws the block
// that grows and nothing else. The workspace's own children, the note view and the answers already
// filed are counted; a piece that reached any of them (as it would if the workspace or the note
// took the pieces in) fails the count.
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import i18next from "i18next";
import { I18nextProvider } from "react-i18next";
import english from "../../i18n/locales/en.json";
import { setBridge } from "../../bridge/api";
import { FakeBridge, type Handler } from "../../test/fake-bridge";
import { defaultSettingsState } from "../../settings/model";
import type { SettingsState } from "../../records/settings";

const renders = { footer: 0, note: 0, documents: [] as string[] };

vi.mock("./WorkspaceFooter", async (original) => {
  const real = await original<typeof import("./WorkspaceFooter")>();
  return {
    ...real,
    WorkspaceFooter: (props: Parameters<typeof real.WorkspaceFooter>[0]) => {
      renders.footer += 1;
      return real.WorkspaceFooter(props);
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

describe("a streamed Listen answer in the workspace", () => {
  it("redraws only the growing answer for each piece", async () => {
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

    const pieces = ["Rome", "Rome is", "Rome is the capital of Italy."];
    for (const text of pieces) {
      renders.footer = 0;
      renders.note = 0;
      renders.documents.length = 0;
      act(() => bridge.deliver("voice-answer-progress", { sessionId: "listen-1", noteTitle: "Geography", text }));
      await waitFor(() => expect(sections()[1].textContent).toContain(text));
      expect(renders.footer, "the workspace redrew").toBe(0);
      expect(renders.note, "the note view redrew").toBe(0);
      expect(renders.documents).toEqual([`**And of Italy?**\n\n${text}`]);
    }
    // The filed answer stayed as it was, and a status change still reaches the workspace.
    expect(sections()[0].textContent).toContain("Paris.");
    act(() => bridge.deliver("voice-status-changed", answering({ phase: "listening", transcript: "" })));
    await waitFor(() => expect(renders.footer).toBeGreaterThan(0));
  });
});
