// The footer's level meter: bars of the system audio's level on a canvas, drawn on animation frames
// straight from "voice-audio-level" (never through React state), at the screen's pixel density.
import { useEffect, useRef } from "react";
import { bridge } from "../bridge/api";
import type { VoiceAudioLevel } from "../records/listen";
import { barHeight, barStepMs, LevelBarHistory } from "./level-history";

const pitchPx = 4;
const barWidthPx = 2;

export function ListenWaveform() {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const element = canvas.current;
    if (!element) return;
    const history = new LevelBarHistory(1);
    let width = 0;
    let height = 20;
    let ratio = 1;
    let colour = "currentColor";
    let frame = 0;
    let clock = 0;
    let live = true;
    // Asked on every drawing: the query is made once, its answer follows the setting.
    const motion = window.matchMedia?.("(prefers-reduced-motion: reduce)");
    const reduced = () => motion?.matches === true;

    const draw = (offset: number) => {
      const context = element.getContext("2d");
      if (!context) return;
      const a = reduced() ? 1 : offset;
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      context.clearRect(0, 0, width, height);
      context.fillStyle = colour;
      const bars = history.bars;
      for (let i = 0; i < bars.length; i += 1) {
        const x = width - 2 + (1 - a - i) * pitchPx;
        if (x < -2) break;
        const h = barHeight(bars[bars.length - 1 - i], height);
        const y = (height - h) / 2;
        context.beginPath();
        if (typeof context.roundRect === "function") context.roundRect(x, y, barWidthPx, h, 1);
        else context.rect(x, y, barWidthPx, h);
        context.fill();
      }
    };

    const layout = () => {
      const box = element.getBoundingClientRect();
      width = box.width;
      const measured = box.height || 20;
      height = Math.floor(measured / 2) * 2;
      ratio = window.devicePixelRatio || 1;
      element.width = Math.round(width * ratio);
      element.height = Math.round(height * ratio);
      colour = getComputedStyle(element).color || colour;
      history.resize(Math.ceil(width / pitchPx) + 2);
      draw(1);
    };

    const step = (now: number) => {
      frame = 0;
      if (!live) return;
      if (now - clock > 1000) clock = now - barStepMs;
      while (now - clock >= barStepMs) {
        history.push();
        clock += barStepMs;
      }
      draw((now - clock) / barStepMs);
      if (!history.silent) frame = requestAnimationFrame(step);
    };

    const onLevel = (level: VoiceAudioLevel) => {
      history.record(Number(level?.level) || 0);
      if (!frame) {
        clock = performance.now();
        frame = requestAnimationFrame(step);
      }
    };

    layout();
    const resize = typeof ResizeObserver === "function" ? new ResizeObserver(layout) : null;
    resize?.observe(element);
    const theme = typeof MutationObserver === "function" ? new MutationObserver(layout) : null;
    theme?.observe(document.documentElement, { attributes: true, attributeFilter: ["class", "data-theme"] });
    let unlisten: (() => void) | undefined;
    bridge()
      .listen<VoiceAudioLevel>("voice-audio-level", (event) => live && onLevel(event.payload))
      .then(
        (off) => (live ? (unlisten = off) : off()),
        (error: unknown) => console.error("Could not follow the Listen audio level", error),
      );
    return () => {
      live = false;
      cancelAnimationFrame(frame);
      resize?.disconnect();
      theme?.disconnect();
      unlisten?.();
    };
  }, []);
  return <canvas ref={canvas} className="workspace-listen-waveform" aria-hidden="true" />;
}
