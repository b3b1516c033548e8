// @vitest-environment happy-dom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useDocumentTheme } from "../theme/useDocumentTheme";
import { useViewedEvent } from "./analytics-hooks";

const tracked: unknown[][] = [];
vi.mock("../diagnostics/analytics", () => ({ trackEvent: (...args: unknown[]) => tracked.push(args) }));

afterEach(() => {
  cleanup();
  tracked.length = 0;
});

function Viewed({ id }: { id: string | null }) {
  useViewedEvent("settings_viewed", id, { tab: id });
  return null;
}

describe("useViewedEvent", () => {
  it("records each new key once, and a key shown again after a gap again", () => {
    const { rerender } = render(<Viewed id="application" />);
    rerender(<Viewed id="application" />);
    rerender(<Viewed id="shortcuts" />);
    rerender(<Viewed id={null} />);
    rerender(<Viewed id="shortcuts" />);
    expect(tracked).toEqual([
      ["settings_viewed", { tab: "application" }],
      ["settings_viewed", { tab: "shortcuts" }],
      ["settings_viewed", { tab: "shortcuts" }],
    ]);
  });
});

function ThemeName() {
  return <span data-testid="t">{useDocumentTheme()}</span>;
}

describe("useDocumentTheme", () => {
  it("follows the dark class of the document element", async () => {
    document.documentElement.classList.remove("dark");
    const { getByTestId } = render(<ThemeName />);
    expect(getByTestId("t").textContent).toBe("light");
    await act(async () => {
      document.documentElement.classList.add("dark");
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(getByTestId("t").textContent).toBe("dark");
  });
});
