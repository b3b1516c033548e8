// The mode badges of note sections: what made the section (Listen, its demo, an area or a screen).
import { AudioLines, Fullscreen, ScanText } from "lucide-react";
import { useTranslation } from "react-i18next";

export function NoteModeBadge({ kind }: { kind: string | null | undefined }) {
  const { t } = useTranslation();
  if (!kind) return null;
  const listen = kind === "listen" || kind === "listen_demo";
  const Icon = listen ? AudioLines : kind === "select" ? ScanText : Fullscreen;
  const second = listen ? "is-listen" : `is-${kind}`;
  const label =
    kind === "listen"
      ? t("prompter.voice.listenBadge")
      : kind === "listen_demo"
        ? t("listenDemo.badge")
        : kind === "select"
          ? t("prompter.chrome.aiBadge")
          : kind === "screen"
            ? t("prompter.chrome.screenBadge")
            : `${t("prompter.chrome.aiBadge")} / ${t("prompter.chrome.screenBadge")}`;
  return (
    <span className={`workspace-note-mode ${second}`}>
      <Icon size={14} aria-hidden="true" />
      <span>{label}</span>
    </span>
  );
}

export function ListenSessionBadge({ demo }: { demo: boolean }) {
  return (
    <div className="workspace-listen-session">
      <NoteModeBadge kind={demo ? "listen_demo" : "listen"} />
    </div>
  );
}
