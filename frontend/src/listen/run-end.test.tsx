// @vitest-environment happy-dom
// The end of a Listen run against the whole workspace: a run that listened and heard no question
// leaves its "No questions detected" section in the shown session, and a start that never got past
// connecting (no sound server, say) leaves nothing behind.
import { act, cleanup, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { coreVoiceStatus, renderListenWorkspace } from "../test/listen-workspace";

afterEach(() => cleanup());

const connecting = coreVoiceStatus({ active: true, phase: "connecting", sessionId: "listen-1" });
const listening = coreVoiceStatus({ active: true, phase: "listening", sessionId: "listen-1" });
const failed = coreVoiceStatus({ phase: "error", error: "Could not connect to the sound server" });
const ended = coreVoiceStatus();

describe("the end of a Listen run", () => {
  it.each([
    ["a start that failed while connecting", [failed], false],
    ["a start stopped by the core while connecting", [ended], false],
    ["a run that listened and heard no question", [listening, ended], true],
  ])("%s", async (_name, statuses, files) => {
    const { bridge, page } = await renderListenWorkspace({ voice_status: () => ended, voice_start: () => connecting, voice_stop: () => ended });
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

  it("an answer a stop left finishing is filed into the shown session while the next run goes on, and that run does not read as empty", async () => {
    const cloud = { cloudConfigured: true };
    const question = "How tall is Mont Blanc?";
    let starts = 0;
    let pending: unknown[] = [];
    const { bridge, page } = await renderListenWorkspace({
      voice_status: () => coreVoiceStatus(cloud),
      voice_start: () => coreVoiceStatus({ ...cloud, active: true, phase: "listening", sessionId: `listen-${(starts += 1)}` }),
      voice_stop: () => coreVoiceStatus(cloud),
      account_session: () => "user-1",
      account_me: () => ({ profile: { user_id: "user-1" } }),
      cloud_voice_pending: () => pending,
      cloud_voice_acknowledge: () => null,
    });
    const listenButton = () => page.querySelector(".workspace-footer-mode.is-listen") as HTMLButtonElement | null;
    await waitFor(() => expect(bridge.listenerCount("voice-answer-settled")).toBeGreaterThan(0));
    await waitFor(() => expect(listenButton()).not.toBeNull());
    act(() => listenButton()!.click());
    await waitFor(() => expect(starts).toBe(1));
    act(() => bridge.deliver("voice-status-changed", coreVoiceStatus({ ...cloud, active: true, phase: "answering", sessionId: "listen-1", transcript: question })));
    await waitFor(() => expect(page.textContent).toContain(question));
    act(() => listenButton()!.click());
    await waitFor(() => expect(page.textContent).toContain("Finishing the last answer\u2026"));

    // Listen again at once; this run hears nothing and ends.
    act(() => listenButton()!.click());
    await waitFor(() => expect(starts).toBe(2));
    await waitFor(() => expect(listenButton()?.getAttribute("aria-pressed")).toBe("true"));
    act(() => bridge.deliver("voice-status-changed", coreVoiceStatus({ ...cloud, active: true, phase: "listening", sessionId: "listen-2" })));
    act(() => bridge.deliver("voice-status-changed", coreVoiceStatus(cloud)));
    await waitFor(() => expect(listenButton()?.getAttribute("aria-pressed")).toBe("false"));

    pending = [
      {
        projectId: "ctx-1",
        owner: "user-1",
        sessionId: "listen-1",
        recognizedText: question,
        demoScenarioId: null,
        recordingStartedAt: "2026-01-01T11:00:00.000Z",
        batch: { status: "ok", captureId: "action-1", noteTitle: "Mont Blanc", summary: "", analysisSource: null, tasks: [{ question, answer: "4,806 m." }] },
      },
    ];
    act(() => bridge.deliver("voice-answer-settled", { owner: "user-1", id: "action-1", sessionId: "listen-1", status: "completed" }));
    const mutations = () => bridge.calls.filter((call) => call.command === "apply_sessions_mutations").map((call) => JSON.stringify(call.args));
    await waitFor(() => expect(bridge.calls.some((call) => call.command === "cloud_voice_acknowledge")).toBe(true));
    const filing = mutations().filter((m) => m.includes("4,806 m."));
    expect(filing).toHaveLength(1);
    expect(filing[0]).toContain('"type":"updateSession"');
    expect(filing[0]).toContain('"id":"note-1"');
    expect(mutations().some((m) => m.includes("No questions detected"))).toBe(false);
    expect(page.textContent).not.toContain("Finishing the last answer");
  });
});
