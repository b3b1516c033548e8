// @vitest-environment happy-dom
// The Listen screen's note is handed to the note view as the same object while what it is built
// from stays the same, however often the workspace redraws it.
import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { StoredSession } from "../../records/sessions";
import type { WorkspaceListen } from "./useWorkspaceListen";
import { filedListenNote } from "../../test/listen-workspace";

const shown: StoredSession[] = [];
vi.mock("./NoteView", () => ({
  NoteView: ({ session }: { session: StoredSession }) => {
    shown.push(session);
    return <div className="note">{session.text}</div>;
  },
}));

const { ListenNote } = await import("./ListenNote");

afterEach(() => {
  cleanup();
  shown.length = 0;
});

const base: StoredSession = { ...filedListenNote, captureSessionSources: [null] };
const titles = { connecting: "Connecting", answering: "Answering", listening: "Listening" };
const assistant = { subscribeProgress: () => () => undefined, getProgress: () => null };

// A workspace's Listen state as the workspace makes it on every redraw: every object anew.
function listen(transcript: string, remainingMs: number, note = base): WorkspaceListen {
  const status = {
    active: true,
    phase: transcript ? "answering" : "listening",
    sessionId: "listen-1",
    transcript,
    demoScenarioId: null,
    error: null,
    listenLimit: { minutes: 60, remainingMs },
  };
  return {
    status,
    derived: { questionDetected: transcript !== "", engaged: true, finishing: false },
    run: { captureIndex: null, startedAtMs: 1 },
    base: note,
    unfiledAnswer: null,
    titles,
    voice: { assistant },
    errorText: null,
    analysisRevision: 0,
  } as unknown as WorkspaceListen;
}

function draw(state: WorkspaceListen) {
  return <ListenNote listen={state} contextId="ctx-1" demoActive={false} onEdit={() => undefined} regenerationBusy={false} regenerating={null} onRegenerate={() => undefined} />;
}

describe("the Listen screen's note", () => {
  it("stays the same object across redraws that change nothing it shows, and follows what does", () => {
    const view = render(draw(listen("And of Italy?", 3_000_000)));
    view.rerender(draw(listen("And of Italy?", 2_999_000)));
    expect(shown).toHaveLength(2);
    expect(shown[1]).toBe(shown[0]);
    expect(shown[0].text.endsWith("**And of Italy?**")).toBe(true);

    view.rerender(draw(listen("And of Spain?", 2_998_000)));
    expect(shown[2].text.endsWith("**And of Spain?**")).toBe(true);
    const filed = { ...base, text: `${base.text}\n\n**And of Spain?**\n\nMadrid.` };
    view.rerender(draw(listen("", 2_997_000, filed)));
    expect(shown[3].text).toBe(filed.text);
  });
});
