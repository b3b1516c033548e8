// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AccountMenu } from "./AccountMenu";

afterEach(() => cleanup());

describe("account menu", () => {
  it("says Settings is near when the pointer or the focus reaches its button, before anything opens", () => {
    const near = vi.fn();
    const settings = vi.fn();
    render(<AccountMenu email="ada@example.com" account={null} open pinned={false} onSettings={settings} onSettingsNear={near} onPin={() => undefined} onQuit={() => undefined} />);
    const trigger = screen.getByRole("button", { name: "ada@example.com" });
    for (const reach of [() => fireEvent.pointerEnter(trigger), () => fireEvent.focus(trigger), () => fireEvent.pointerDown(trigger)]) {
      near.mockClear();
      reach();
      expect(near).toHaveBeenCalled();
    }
    expect(settings).not.toHaveBeenCalled();
  });
});
