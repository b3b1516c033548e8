// The time left of a Listen session, as minutes and seconds, refreshed every second and whenever
// the window gains focus.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

export function formatTimeLeft(deadlineMs: number, nowMs: number): string {
  const seconds = Math.ceil(Math.max(0, deadlineMs - nowMs) / 1000);
  const minutes = Math.floor(seconds / 60);
  return `${String(minutes).padStart(2, "0")}:${String(seconds % 60).padStart(2, "0")}`;
}

export function ListenTimer({ deadline, className }: { deadline: number; className?: string }) {
  const { t } = useTranslation();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const refresh = () => setNow(Date.now());
    refresh();
    const timer = setInterval(refresh, 1000);
    window.addEventListener("focus", refresh);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", refresh);
    };
  }, [deadline]);
  return (
    <span className={className} role="timer" aria-live="off" aria-label={t("prompter.voice.timeRemaining")}>
      {formatTimeLeft(deadline, now)}
    </span>
  );
}
