// @vitest-environment happy-dom
import { cleanup, render, screen } from "@testing-library/react";
import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import english from "../i18n/locales/en.json";
import { WindowErrorBoundary } from "./boundary";

const tracked: unknown[] = [];
const presented: unknown[] = [];
let firstScreenReleased = 0;
vi.mock("../diagnostics/analytics", () => ({ trackEvent: (...args: unknown[]) => tracked.push(args) }));
vi.mock("../components/usePresentWindow", () => ({ usePresentWindow: (...args: unknown[]) => presented.push(args) }));
vi.mock("./first-screen", () => ({ releaseFirstScreen: () => (firstScreenReleased += 1) }));

beforeAll(async () => {
  await i18next.use(initReactI18next).init({ lng: "en", resources: { en: { translation: english } } });
});
afterEach(() => cleanup());

function Broken(): never {
  throw new Error("render failed");
}

describe("WindowErrorBoundary", () => {
  it("shows the recovery screen in place of a drawn sign-in screen, records the failure and still presents the workspace", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    render(
      <WindowErrorBoundary window="main">
        <Broken />
      </WindowErrorBoundary>,
    );
    const screenElement = screen.getByRole("alert");
    expect(screenElement.className).toBe("app-recovery-screen");
    expect(screenElement.textContent).toContain("This window encountered an error. Reload it to continue.");
    expect(screen.getByRole("button").textContent).toBe("Reload window");
    expect(tracked).toEqual([["window_failed", { window: "main" }]]);
    expect(presented.at(-1)).toEqual([true, "workspace"]);
    expect(firstScreenReleased).toBeGreaterThan(0);
    errors.mockRestore();
  });

  it("presents nothing from the recovery screen of an auxiliary window", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    render(
      <WindowErrorBoundary window="settings">
        <Broken />
      </WindowErrorBoundary>,
    );
    expect(presented.at(-1)).toEqual([false, "workspace"]);
    errors.mockRestore();
  });
});
