// @vitest-environment happy-dom
// The end of a Listen run against the whole workspace: a run that listened and heard no question
// leaves its "No questions detected" section in the shown session, and a start that never got past
// connecting (no sound server, say) leaves nothing behind.
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import i18next from "i18next";
import { I18nextProvider } from "react-i18next";
import english from "../i18n/locales/en.json";
import { setBridge } from "../bridge/api";
import { FakeBridge, type Handler } from "../test/fake-bridge";
import { defaultSettingsState } from "../settings/model";
import type { SettingsState } from "../records/settings";

const { Workspace } = await import("../views/main/Workspace");

const i18n = i18next.createInstance();
beforeAll(async () => {
  await i18n.init({ lng: "en", interpolation: { escapeValue: false }, resources: { en: { translation: english } } });
});
afterEach(() => cleanup());

const note = {
  id: "note-1",
  title: "Geography",
  text: "**What is the capital of France?**\n\nParis.",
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

function status(extra: Record<string, unknown>) {
  return {
    active: false,
    aiConfigured: true,
    cloudConfigured: false,
    transcriptionConfigured: true,
    transcriptionBackend: "cloud",
    error: null,
    stopReason: null,
    warning: null,
    listenLimit: null,
    phase: "idle",
    sessionId: null,
    transcript: "",
    demoScenarioId: null,
    ...extra,
  };
}
const connecting = status({ active: true, phase: "connecting", sessionId: "listen-1" });
const listening = status({ active: true, phase: "listening", sessionId: "listen-1" });
const failed = status({ phase: "error", error: "Could not connect to the sound server" });
const ended = status({});

function workspaceBridge(): FakeBridge {
  const handlers: Record<string, Handler> = {
    initialize_sessions_state: () => ({ activeSessionId: "note-1", orderInitialized: true, analysisBackfillVersion: 2, seededSessionIds: [], sessions: [note] }),
    apply_sessions_mutations: () => null,
    context_presets_list: () => [],
    project_context_status: () => ({ mode: "custom", customInstructions: "", job: null, language: null, responseLength: null, materials: [], presetId: null, presetModified: false }),
    voice_status: () => ended,
    voice_start: () => connecting,
    voice_stop: () => ended,
  };
  // Every other command of the workspace's start answers nothing.
  return new FakeBridge(new Proxy(handlers, { get: (target, key: string) => target[key] ?? (() => null) }));
}

describe("the end of a Listen run", () => {
  it.each([
    ["a start that failed while connecting", [failed], false],
    ["a start stopped by the core while connecting", [ended], false],
    ["a run that listened and heard no question", [listening, ended], true],
  ])("%s", async (_name, statuses, files) => {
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
    const listenButton = () => page.querySelector(".workspace-footer-mode.is-listen") as HTMLButtonElement | null;
    await waitFor(() => expect(bridge.listenerCount("voice-status-changed")).toBeGreaterThan(0));
    await waitFor(() => expect(listenButton()).not.toBeNull());
    act(() => listenButton()!.click());
    await waitFor(() => expect(bridge.calls.some((call) => call.command === "voice_start")).toBe(true));
    await waitFor(() => expect(listenButton()?.textContent).toContain("Starting Listen"));
    for (const next of statuses) act(() => bridge.deliver("voice-status-changed", next));
    await waitFor(() => expect(listenButton()?.textContent).not.toContain("Starting Listen"));

    const filed = () => page.querySelector(".workspace-note-empty-listen")?.textContent ?? null;
    const saved = () => bridge.calls.filter((call) => call.command === "apply_sessions_mutations" && JSON.stringify(call.args).includes("No questions detected"));
    if (files) {
      await waitFor(() => expect(filed()).toBe("No questions detected"));
      await waitFor(() => expect(saved()).toHaveLength(1));
    } else {
      // Whatever the end of the run would file is filed within a few renders; give it time to.
      await act(() => new Promise((resolve) => setTimeout(resolve, 200)));
      expect(filed()).toBeNull();
      expect(saved()).toEqual([]);
    }
  });
});
