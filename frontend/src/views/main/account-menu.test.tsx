// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AccountMenu } from "./AccountMenu";

afterEach(() => cleanup());

describe("account menu", () => {
  const renderMenu = (near: () => void, settings: () => void = () => undefined) => {
    render(<AccountMenu email="ada@example.com" account={null} open pinned={false} onSettings={settings} onSettingsNear={near} onPin={() => undefined} onQuit={() => undefined} />);
    return screen.getByRole("button", { name: "ada@example.com" });
  };

  it.each([
    ["the pointer enters", (b: HTMLElement) => fireEvent.pointerEnter(b)],
    ["the focus arrives", (b: HTMLElement) => fireEvent.focus(b)],
    ["the button is pressed", (b: HTMLElement) => fireEvent.pointerDown(b)],
  ])("says Settings is near when %s, before anything opens", (_, reach) => {
    const near = vi.fn();
    const settings = vi.fn();
    reach(renderMenu(near, settings));
    expect(near).toHaveBeenCalledTimes(1);
    expect(settings).not.toHaveBeenCalled();
  });

  it("says it once per approach: a click's enter, press and focus are one, a return after leaving is another", () => {
    const near = vi.fn();
    const trigger = renderMenu(near);
    fireEvent.pointerEnter(trigger);
    fireEvent.pointerDown(trigger);
    fireEvent.focus(trigger);
    expect(near).toHaveBeenCalledTimes(1);
    // The pointer leaves but the focus stays: the same approach.
    fireEvent.pointerLeave(trigger);
    fireEvent.pointerEnter(trigger);
    expect(near).toHaveBeenCalledTimes(1);
    fireEvent.pointerLeave(trigger);
    fireEvent.blur(trigger);
    fireEvent.pointerEnter(trigger);
    expect(near).toHaveBeenCalledTimes(2);
  });
});
