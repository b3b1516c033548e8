// @vitest-environment happy-dom
import { cleanup, render, screen } from "@testing-library/react";
import i18next from "i18next";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import english from "../i18n/locales/en.json";
import { ListenDemoControls } from "./ListenDemoControls";
import { ListenDemoRecording } from "./ListenDemoRecording";
import type { ListenDemo } from "./useListenDemo";

const i18n = i18next.createInstance();
beforeAll(() => i18n.init({ lng: "en", interpolation: { escapeValue: false }, resources: { en: { translation: english } } }));
afterEach(cleanup);

const nothing = async () => undefined;
const demo = (change: Partial<ListenDemo>): ListenDemo => ({
  notice: null,
  closeNotice: () => undefined,
  started: true,
  selected: { id: "s1", question: "Why?", audio_base64: "UklGRg==" },
  preparing: false,
  error: null,
  sessionError: null,
  playbackBlocked: false,
  retrying: false,
  limitReached: false,
  answered: false,
  canAdvance: false,
  finished: false,
  running: true,
  start: nothing,
  cancel: nothing,
  nextQuestion: nothing,
  retry: nothing,
  play: nothing,
  ended: nothing,
  audioRef: () => undefined,
  ...change,
});

function show(change: Partial<ListenDemo>) {
  return render(
    <I18nextProvider i18n={i18n}>
      <ListenDemoRecording demo={demo(change)} />
      <ListenDemoControls demo={demo(change)} badge={<span>badge</span>} />
    </I18nextProvider>,
  );
}

const buttons = () => screen.queryAllByRole("button").map((b) => `${b.textContent}${(b as HTMLButtonElement).disabled ? " (disabled)" : ""}`);

describe("the demo's row below the note", () => {
  it.each<[string, Partial<ListenDemo>, string | null, string[]]>([
    ["a question playing", {}, null, []],
    ["answered", { canAdvance: true }, null, ["Next question"]],
    ["a failed session", { sessionError: "DEMO_INPUT_LIMIT" }, "This demo session has reached its limit. Start a new demo question.", ["Retry question"]],
    ["at the retry limit", { sessionError: "DEMO_RETRY_LIMIT", limitReached: true }, "You have reached the demo attempt limit. You can still use Listen in a call", ["Retry question (disabled)"]],
    ["while retrying", { error: "DEMO_NOT_ACTIVE", retrying: true }, "Cloud AI is temporarily unavailable. Please try again later.", ["Retry question (disabled)"]],
    ["blocked playback", { error: "play() failed", playbackBlocked: true }, "play() failed", ["Play question"]],
    ["blocked playback of a failed session", { error: "play() failed", sessionError: "NETWORK_UNAVAILABLE", playbackBlocked: true }, "play() failed", ["Retry question", "Play question"]],
  ])("%s", (_case, change, alert, expected) => {
    const { container } = show(change);
    expect(container.querySelector("audio")?.getAttribute("src")).toBe("data:audio/wav;base64,UklGRg==");
    expect(container.querySelector("audio")?.getAttribute("preload")).toBe("auto");
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(alert);
    expect(container.querySelector(".listen-demo-session") !== null).toBe(expected.length > 0 || alert !== null);
    expect(buttons()).toEqual(expected);
  });

  it("is nothing before the demo is entered; the preparing view until a question is selected", () => {
    expect(show({ started: false, running: false }).container.innerHTML).toBe("");
    cleanup();
    // A demo over after its last question plays nothing more.
    expect(show({ running: false, finished: true }).container.querySelector("audio")).toBeNull();
    cleanup();
    const { container } = show({ selected: null, preparing: true });
    const status = screen.getByRole("status");
    expect(status.className).toBe("workspace-analysis-status listen-demo-preparing");
    expect(status.querySelector(".workspace-analysis-status-label")?.getAttribute("data-label")).toBe("Preparing a demo based on your context…");
    expect(container.querySelector(".workspace-note-scroll")?.getAttribute("data-status-mode")).toBe("listen");
    expect(container.querySelector("audio")).toBeNull();
    cleanup();
    show({ selected: null, error: "DEMO_EXHAUSTED", limitReached: true });
    expect(screen.getByRole("alert").textContent).toBe("You have used all your demo sessions. Try Listen in a real interview or call.");
    expect(buttons()).toEqual(["Start demo (disabled)"]);
  });
});
