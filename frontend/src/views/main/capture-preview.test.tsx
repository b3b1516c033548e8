// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { AnalysisStatus, CapturedTextPreview, CapturePreview } from "./CapturePreview";

afterEach(() => cleanup());

describe("pending capture preview", () => {
  it("collapses a long captured text and toggles it", () => {
    render(<CapturedTextPreview text={"x".repeat(361)} />);
    const toggle = screen.getByRole("button");
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    expect(document.querySelector(".workspace-capture-preview-text")!.className).toContain("is-collapsed");
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    expect(document.querySelector(".workspace-capture-preview-text")!.className).not.toContain("is-collapsed");
    cleanup();
    render(<CapturedTextPreview text={"x".repeat(360)} />);
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("shows streamed tasks with their partial answers, code left plain", () => {
    render(<CapturePreview text="Q" tasks={[{ question: "Q", answer: "Start\n```js\nlet a" }, { question: "Second", answer: "" }]} />);
    const tasks = document.querySelectorAll(".workspace-capture-preview-task");
    expect(tasks).toHaveLength(2);
    expect(tasks[0].querySelector(".workspace-capture-preview-answer .code-block-content")!.textContent).toBe("let a");
    expect(tasks[0].querySelector(".code-block")!.getAttribute("aria-busy")).toBeNull();
    expect(tasks[1].querySelector(".workspace-capture-preview-answer")).toBeNull();
  });

  it("labels the analysis status for the waiting and analysing states only", () => {
    const { container, rerender } = render(<AnalysisStatus status={null} />);
    expect(container.innerHTML).toBe("");
    rerender(<AnalysisStatus status="waiting" />);
    expect(screen.getByRole("status").textContent).toBe("prompter.chrome.waitingForSlot");
    rerender(<AnalysisStatus status="analyzing" />);
    expect(document.querySelector(".workspace-analysis-status-label")!.getAttribute("data-label")).toBe("prompter.chrome.captureAnalyzingBadge");
  });
});
