// @vitest-environment happy-dom
import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { nextGlowPhase, StealthGlow, type GlowEvent, type GlowPhase } from "./StealthGlow";

afterEach(() => cleanup());

describe("Stealth glow phases", () => {
  it.each<[GlowPhase, GlowEvent, GlowPhase]>([
    ["hidden", "on", "enter"],
    ["enter", "animationEnd", "idle"],
    ["enter", "off", "exit"],
    ["idle", "off", "exit"],
    ["exit", "animationEnd", "hidden"],
    ["exit", "on", "enter"],
    ["idle", "on", "idle"],
    ["hidden", "off", "hidden"],
    ["idle", "animationEnd", "idle"],
  ])("%s on %s becomes %s", (phase, event, next) => {
    expect(nextGlowPhase(phase, event)).toBe(next);
  });

  it("starts idle when Stealth is already on, and ends hidden after turning off once the bloom has faded", () => {
    const { container, rerender } = render(<StealthGlow active />);
    const glow = () => container.querySelector(".stealth-glow");
    expect(glow()?.getAttribute("data-phase")).toBe("idle");
    rerender(<StealthGlow active={false} />);
    expect(glow()?.getAttribute("data-phase")).toBe("exit");
    fireEvent.animationEnd(container.querySelector(".stealth-glow-rim")!);
    expect(glow()?.getAttribute("data-phase")).toBe("exit");
    fireEvent.animationEnd(container.querySelector(".stealth-glow-bloom")!);
    expect(glow()).toBeNull();
    rerender(<StealthGlow active />);
    expect(glow()?.getAttribute("data-phase")).toBe("enter");
  });
});
