// The blue rim and bloom shown while Stealth is on, fading in and out by phases. Each phase change
// waits for the bloom's animation to end; under reduced motion the animations last 1 ms, so the
// phases still move on.
import { useEffect, useState } from "react";

export type GlowPhase = "hidden" | "enter" | "idle" | "exit";
export type GlowEvent = "on" | "off" | "animationEnd";

export function nextGlowPhase(phase: GlowPhase, event: GlowEvent): GlowPhase {
  switch (event) {
    case "on":
      return phase === "hidden" || phase === "exit" ? "enter" : phase;
    case "off":
      return phase === "enter" || phase === "idle" ? "exit" : phase;
    case "animationEnd":
      return phase === "enter" ? "idle" : phase === "exit" ? "hidden" : phase;
  }
}

export function StealthGlow({ active, className }: { active: boolean; className?: string }) {
  const [phase, setPhase] = useState<GlowPhase>(active ? "idle" : "hidden");
  useEffect(() => {
    setPhase((current) => nextGlowPhase(current, active ? "on" : "off"));
  }, [active]);
  if (phase === "hidden") return null;
  return (
    <div className={["stealth-glow stealth-glow-free", className].filter(Boolean).join(" ")} data-phase={phase} aria-hidden="true">
      <span className="stealth-glow-rim" />
      <span
        className="stealth-glow-bloom"
        onAnimationEnd={(event) => {
          if (event.target === event.currentTarget) setPhase((current) => nextGlowPhase(current, "animationEnd"));
        }}
      />
    </div>
  );
}
