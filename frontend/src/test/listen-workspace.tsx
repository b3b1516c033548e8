// The whole workspace with one filed Listen note, for tests that follow a Listen run through it: the
// note, a core status to build others from, and the workspace rendered on a fake bridge that answers
// the workspace's start and the given Listen commands.
import { render } from "@testing-library/react";
import i18next from "i18next";
import { I18nextProvider } from "react-i18next";
import english from "../i18n/locales/en.json";
import { setBridge } from "../bridge/api";
import { FakeBridge, type Handler } from "./fake-bridge";
import { defaultSettingsState } from "../settings/model";
import type { CoreVoiceStatus } from "../records/listen";
import { initialListenStatus } from "../listen/status";
import type { SettingsState } from "../records/settings";
import type { StoredSession } from "../records/sessions";

export const filedAnswer = "**What is the capital of France?**\n\nParis.";

export const filedListenNote: StoredSession = {
  id: "note-1",
  title: "Geography",
  text: filedAnswer,
  updatedAt: "2026-01-01T10:00:00.000Z",
  readOnly: true,
  contextId: "ctx-1",
  captureSessionStarts: [0],
  captureSessionTimestamps: ["2026-01-01T10:00:00.000Z"],
  captureSessionDurationsMs: [null],
  captureSessionKinds: ["listen"],
  captureSessionSources: [{ provider: "openai", model: "gpt" }],
  captureSessionQuestions: [["What is the capital of France?"]],
  captureSessionRecordingIds: ["listen-0"],
};

// An idle status of a core that can listen and answer, with the given fields in place.
export function coreVoiceStatus(extra: Partial<CoreVoiceStatus> = {}): CoreVoiceStatus {
  // The deadline is the page's own, computed from the core's time left.
  const { listenDeadlineAtMs, ...idle } = initialListenStatus;
  void listenDeadlineAtMs;
  return { ...idle, aiConfigured: true, transcriptionConfigured: true, ...extra };
}

const i18n = i18next.createInstance();
const i18nReady = i18n.init({ lng: "en", interpolation: { escapeValue: false }, resources: { en: { translation: english } } });

// Renders the workspace with the note shown and the Listen disclosure accepted; every command
// without a handler answers nothing.
export async function renderListenWorkspace(listenHandlers: Record<string, Handler>, note: StoredSession = filedListenNote) {
  await i18nReady;
  const handlers: Record<string, Handler> = {
    initialize_sessions_state: () => ({ activeSessionId: "note-1", orderInitialized: true, analysisBackfillVersion: 2, seededSessionIds: [], sessions: [note] }),
    apply_sessions_mutations: () => null,
    context_presets_list: () => [],
    project_context_status: () => ({ mode: "custom", customInstructions: "", job: null, language: null, responseLength: null, materials: [], presetId: null, presetModified: false }),
    ...listenHandlers,
  };
  const bridge = new FakeBridge(new Proxy(handlers, { get: (target, key: string) => target[key] ?? (() => null) }));
  setBridge(bridge);
  const settings: SettingsState = defaultSettingsState("linux");
  settings.application.voiceCloudDisclosureAccepted = true;
  const { Workspace } = await import("../views/main/Workspace");
  const view = render(
    <I18nextProvider i18n={i18n}>
      <Workspace platform="linux" windowsBackdrop={false} captureShowsBlankWindow={false} userId={null} email={null} settings={settings} updateSettings={() => undefined} />
    </I18nextProvider>,
  );
  return { bridge, page: view.container };
}
