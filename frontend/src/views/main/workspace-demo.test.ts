import { describe, expect, it } from "vitest";
import { demoArea, type DemoArea } from "./useWorkspaceDemo";

describe("what the main area shows of the demo", () => {
  it.each<[string, Parameters<typeof demoArea>[0], DemoArea]>([
    ["not running (off or finished), even with Listen on screen", { running: false, selected: true, listenScreen: true, sessionShown: false }, "none"],
    ["preparing its questions", { running: true, selected: false, listenScreen: false, sessionShown: false }, "preparing"],
    ["preparing, whatever session is shown", { running: true, selected: false, listenScreen: false, sessionShown: true }, "preparing"],
    ["a question's Listen run on screen", { running: true, selected: true, listenScreen: true, sessionShown: true }, "listenNote"],
    ["the first question failed: no session yet, no launcher", { running: true, selected: true, listenScreen: false, sessionShown: false }, "listenNote"],
    ["a question answered: the demo's session", { running: true, selected: true, listenScreen: false, sessionShown: true }, "sessionNote"],
  ])("%s", (_case, input, expected) => {
    expect(demoArea(input)).toBe(expected);
  });
});
