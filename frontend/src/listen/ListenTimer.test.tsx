// @vitest-environment happy-dom
import { act, cleanup, render } from "@testing-library/react";
import i18next from "i18next";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import english from "../i18n/locales/en.json";
import { ListenTimer } from "./ListenTimer";

const start = Date.UTC(2026, 0, 5, 10, 0, 0);
const i18n = i18next.createInstance();
beforeAll(async () => {
  await i18n.init({ lng: "en", interpolation: { escapeValue: false }, resources: { en: { translation: english } } });
});

function shownTimer(deadline: number) {
  const tree = (at: number) => (
    <I18nextProvider i18n={i18n}>
      <ListenTimer deadline={at} />
    </I18nextProvider>
  );
  const view = render(tree(deadline));
  const timer = view.getByRole("timer", { name: "Listen session time remaining" });
  return { timer, rerender: (at: number) => view.rerender(tree(at)) };
}

describe("the Listen countdown", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(start);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("catches up when the window gains focus, and stops at zero", () => {
    const { timer } = shownTimer(start + 5000);
    // A clock that jumped (the machine slept): the next interval has not come yet.
    vi.setSystemTime(start + 3400);
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(timer.textContent).toBe("00:02");
    act(() => vi.advanceTimersByTime(10_000));
    expect(timer.textContent).toBe("00:00");
  });

  it("keeps the current time through a render of its parent and follows a new deadline at once", () => {
    const { timer, rerender } = shownTimer(start + 60_000);
    act(() => vi.advanceTimersByTime(3000));
    rerender(start + 60_000);
    expect(timer.textContent).toBe("00:57");
    rerender(start + 600_000);
    expect(timer.textContent).toBe("09:57");
    expect(timer.childNodes).toHaveLength(1);
  });
});
