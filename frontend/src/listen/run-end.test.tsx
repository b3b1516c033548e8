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
});
