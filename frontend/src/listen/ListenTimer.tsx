// The time left of a Listen session, as minutes and seconds, refreshed every second and whenever
// the window gains focus. The ticks write the text node itself, and only when the shown text
// changes: a tick renders no component, so a second costs the page no more than the new digits.
import { useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";

export function formatTimeLeft(deadlineMs: number, nowMs: number): string {
  const seconds = Math.ceil(Math.max(0, deadlineMs - nowMs) / 1000);
  const minutes = Math.floor(seconds / 60);
  return `${String(minutes).padStart(2, "0")}:${String(seconds % 60).padStart(2, "0")}`;
}

export function ListenTimer({ deadline, className }: { deadline: number; className?: string }) {
  const { t } = useTranslation();
  const box = useRef<HTMLSpanElement>(null);
  // The span's text belongs to this effect alone (React renders it empty), so that no render of
  // the component puts back an older text.
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const text = element.ownerDocument.createTextNode("");
    element.replaceChildren(text);
    const refresh = () => {
      const shown = formatTimeLeft(deadline, Date.now());
      if (text.data !== shown) text.data = shown;
    };
    refresh();
    const timer = setInterval(refresh, 1000);
    window.addEventListener("focus", refresh);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", refresh);
    };
  }, [deadline]);
  return <span ref={box} className={className} role="timer" aria-live="off" aria-label={t("prompter.voice.timeRemaining")} />;
}
