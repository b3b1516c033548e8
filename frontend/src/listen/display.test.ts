import { describe, expect, it } from "vitest";
import type { ListenStatus } from "../records/listen";
import type { StoredSession } from "../records/sessions";
import { splitCaptureSections } from "../workspace/session-list";
import { barHeight, LevelBarHistory, levelToBar } from "./level-history";
import { buildListenNote } from "./listen-note";
import { isEmptyListenText } from "./ListenSection";
import { formatTimeLeft } from "./ListenTimer";
import { initialListenStatus } from "./status";

const titles = { connecting: "Starting Listen…", answering: "Answering", listening: "Listening" };
const answering = (transcript: string): ListenStatus => ({ ...initialListenStatus, active: true, phase: "answering", sessionId: "L1", transcript });
const bound: StoredSession = {
  id: "N",
  title: "Interview",
  text: "Intro\n\n**First?**\n\nYes.",
  updatedAt: "",
  readOnly: true,
  captureSessionStarts: [0, 7],
  captureSessionKinds: ["screen", "listen"],
  captureSessionTimestamps: ["", ""],
  captureSessionDurationsMs: [null, null],
  captureSessionSources: [null, null],
};

describe("the Listen screen's note", () => {
  const input = { unfiledAnswer: null, progress: null, contextId: "C", titles };

  it.each([
    ["connecting", { ...initialListenStatus, phase: "connecting" }, false, "Starting Listen…"],
    ["listening", { ...initialListenStatus, active: true, phase: "listening", sessionId: "L1" }, false, "Listening"],
  ])("is an empty placeholder titled for %s", (_name, status, questionDetected, title) => {
    const note = buildListenNote({ ...input, base: undefined, status: status as ListenStatus, questionDetected, captureIndex: null });
    expect(note).toMatchObject({ title, text: "", readOnly: true, contextId: "C" });
    expect(note.id.startsWith("voice-session-")).toBe(true);
  });

  it("shows a detected question as a bold line whose asterisks cannot end the bold", () => {
    const note = buildListenNote({ ...input, base: undefined, status: answering(" 2*3 or **x**? "), questionDetected: true, captureIndex: null });
    expect(note.text).toBe("**2∗3 or ∗∗x∗∗?**");
    expect(note.captureSessionKinds).toEqual(["listen"]);
  });

  it("streams the answer into the run's section, or as a new section at the end", () => {
    const progress = { sessionId: "L1", noteTitle: "Streamed", text: "Because." };
    const inSection = buildListenNote({ ...input, base: bound, status: answering("Second?"), questionDetected: true, progress, captureIndex: 1 });
    expect(splitCaptureSections(inSection).map((s) => s.text)).toEqual(["Intro", "**First?**\n\nYes.\n\n**Second?**\n\nBecause."]);
    const atEnd = buildListenNote({ ...input, base: bound, status: answering("Second?"), questionDetected: true, progress, captureIndex: null });
    expect(splitCaptureSections(atEnd)).toHaveLength(3);
    expect(atEnd.title).toBe("Interview");
    const empty = buildListenNote({ ...input, base: undefined, status: answering("Second?"), questionDetected: true, progress, captureIndex: null });
    expect(empty.title).toBe("Streamed");
  });

  it("adds nothing for a blank question or for progress of another Listen session", () => {
    expect(buildListenNote({ ...input, base: bound, status: answering("  "), questionDetected: false, captureIndex: 1 })).toBe(bound);
    const other = buildListenNote({
      ...input,
      base: bound,
      status: answering("Second?"),
      questionDetected: true,
      progress: { sessionId: "L0", noteTitle: "", text: "wrong" },
      captureIndex: 1,
    });
    expect(other.text.endsWith("**Second?**")).toBe(true);
  });
});

describe("empty Listen sections", () => {
  it.each([
    ["No questions detected", true],
    ["Keine Fragen erkannt", true],
    ["未检测到问题", true],
    ["**No questions detected?**", false],
  ])("%s is an empty Listen section: %s", (text, empty) => {
    expect(isEmptyListenText(text)).toBe(empty);
  });
});

describe("the countdown", () => {
  it.each([
    [200, "00:01"],
    [0, "00:00"],
    [-5000, "00:00"],
    [61_000, "01:01"],
    [100 * 60_000, "100:00"],
  ])("shows %i ms left as %s", (left, shown) => {
    expect(formatTimeLeft(1_000_000 + left, 1_000_000)).toBe(shown);
  });
});

describe("the level meter", () => {
  it.each([
    [0, 0],
    [-1, 0],
    [10 ** (-54 / 20), 0],
    [10 ** (-27 / 20), 0.5],
    [1, 1],
    [4, 1],
  ])("turns level %f into bar %f", (level, bar) => {
    expect(levelToBar(level)).toBeCloseTo(bar, 6);
  });

  it("gives one loud level one bar that decays over four steps and then sleeps", () => {
    const history = new LevelBarHistory(3);
    expect(history.silent).toBe(true);
    history.record(0.001);
    history.record(1);
    history.push();
    const newest: number[] = [history.bars.at(-1)!];
    for (let i = 0; i < 4; i += 1) {
      history.push();
      newest.push(history.bars.at(-1)!);
    }
    expect(newest.map((v) => Number(v.toFixed(4)))).toEqual([1, 0.35, 0.1225, 0.0429, 0]);
    expect(history.bars).toHaveLength(3);
    history.push();
    history.push();
    expect(history.silent).toBe(true);
  });

  it("keeps the newest bars when it shrinks and pads the old end when it grows", () => {
    const history = new LevelBarHistory(3);
    for (const level of [1, 0.5, 0.25]) {
      history.record(level);
      history.push();
    }
    const kept = history.bars.slice(-2);
    history.resize(2);
    expect(history.bars).toEqual(kept);
    history.resize(4);
    expect(history.bars).toEqual([0, 0, ...kept]);
    history.resize(0);
    expect(history.bars).toHaveLength(1);
  });

  it.each([
    [0, 16, 2],
    [1, 16, 16],
    [0.5, 16, 10],
  ])("draws value %f on a %i px canvas %i px high", (value, height, expected) => {
    expect(barHeight(value, height)).toBe(expected);
  });
});
