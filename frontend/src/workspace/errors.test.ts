import { describe, expect, it } from "vitest";
import { shortenNoticeText, showWorkspaceError } from "./errors";
import { createNoticeStore } from "./notices";

describe("workspace error notice", () => {
  it("cuts long texts back to a late space and keeps short ones", () => {
    const words = `${"a".repeat(100)} ${"b".repeat(60)}`;
    expect(shortenNoticeText(words)).toBe(`${"a".repeat(100)}…`);
    const noSpace = "x".repeat(200);
    expect(shortenNoticeText(noSpace)).toBe(`${"x".repeat(139)}…`);
    const early = `${"a".repeat(50)} ${"b".repeat(150)}`;
    expect([...shortenNoticeText(early)]).toHaveLength(140);
    expect(shortenNoticeText("short")).toBe("short");
  });

  it("shows the localised text on one line, or the fallback for an empty one", () => {
    const notices = createNoticeStore();
    const translate = (key: string) => `<${key}>`;
    showWorkspaceError("Disk\n  full", "fallback", translate, notices);
    expect(notices.snapshot()).toMatchObject({ kind: "session", tone: "error", durationMs: 6000, content: { message: "Disk full" } });
    showWorkspaceError("   ", "fallback", translate, notices);
    expect(notices.snapshot()?.content).toEqual({ type: "message", message: "fallback" });
  });
});
