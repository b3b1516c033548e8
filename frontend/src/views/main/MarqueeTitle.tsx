// A row title that, after a second of hovering, scrolls to its end when it does not fit its box.
import { useEffect, useRef } from "react";

const hoverDelayMs = 1000;
const pixelsPerSecond = 40;

export function marqueeDurationMs(distance: number): number {
  return Math.min(7000, Math.max(1600, (distance / pixelsPerSecond) * 1000));
}

// Cosine ease-in-out over 0..1.
export const cosineEase = (t: number) => (1 - Math.cos(Math.PI * t)) / 2;

export function MarqueeTitle({ text, disabled }: { text: string; disabled: boolean }) {
  const box = useRef<HTMLSpanElement>(null);
  const inner = useRef<HTMLSpanElement>(null);
  const wait = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const frame = useRef<number | undefined>(undefined);

  const reset = () => {
    clearTimeout(wait.current);
    if (frame.current !== undefined) cancelAnimationFrame(frame.current);
    wait.current = undefined;
    frame.current = undefined;
    if (inner.current) inner.current.style.transform = "";
  };

  useEffect(() => reset, []);
  useEffect(reset, [text, disabled]);

  const start = () => {
    if (disabled) return;
    reset();
    wait.current = setTimeout(() => {
      const outer = box.current;
      const content = inner.current;
      if (!outer || !content) return;
      const distance = content.scrollWidth - outer.clientWidth;
      if (distance <= 0) return;
      const direction = getComputedStyle(outer).direction === "rtl" ? 1 : -1;
      const duration = marqueeDurationMs(distance);
      const began = performance.now();
      const step = (now: number) => {
        const progress = Math.min(1, (now - began) / duration);
        content.style.transform = `translateX(${direction * distance * cosineEase(progress)}px)`;
        frame.current = progress < 1 ? requestAnimationFrame(step) : undefined;
      };
      frame.current = requestAnimationFrame(step);
    }, hoverDelayMs);
  };

  return (
    <span className="workspace-session-title" ref={box} onPointerEnter={start} onPointerLeave={reset}>
      <span className="workspace-session-title-text" ref={inner}>
        {text}
      </span>
    </span>
  );
}
