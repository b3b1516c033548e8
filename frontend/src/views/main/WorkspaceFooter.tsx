// The footer under a shown session: the Listen button (with its level meter and the time left while
// Listen runs), and the Capture and Select buttons, which start the same captures as the launcher's
// tiles and the global shortcuts. Their tooltips say what they do, with the shortcut when one is set.
import { AudioLines, Fullscreen, ScanText, Square } from "lucide-react";
import { memo } from "react";
import { useTranslation } from "react-i18next";
import { AppTooltip } from "../../components/AppTooltip";
import { AppButton } from "../../components/AppButton";
import type { SettingsState } from "../../records/settings";
import { formatShortcut } from "../../shortcuts/accelerators";
import { finishingAnswerText } from "../../listen/ListenStatusLine";
import { ListenTimer } from "../../listen/ListenTimer";
import { ListenWaveform } from "../../listen/ListenWaveform";

const footerModes = [
  { kind: "is-capture", Icon: Fullscreen, badge: "prompter.chrome.screenBadge", tip: "prompter.chrome.screenCaptureLabel", shortcut: "autopilotScreenCapture", start: "screen" },
  { kind: "is-select", Icon: ScanText, badge: "prompter.chrome.aiBadge", tip: "prompter.chrome.aiCaptureLabel", shortcut: "autopilotCapture", start: "area" },
] as const;

export interface FooterListen {
  engaged: boolean;
  disabled: boolean;
  deadline: number | null;
  // The localised error of the held status, if any.
  error: string | null;
  // Listen ended but its last answer is still being made and filed; it cannot start again yet.
  finishing?: boolean;
  onToggle: () => void;
  // While the demo runs, the footer offers only its way out.
  demoRunning?: boolean;
}

function ListenButton({ listen, keys }: { listen: FooterListen; keys: string }) {
  const { t } = useTranslation();
  const tip =
    listen.error ??
    (listen.engaged
      ? t("prompter.voice.stopListeningBadge")
      : listen.finishing
        ? finishingAnswerText(t)
        : t("prompter.voice.description"));
  return (
    <AppTooltip side="top" label={keys ? `${tip} (${keys})` : tip}>
      <button
        type="button"
        className={`workspace-footer-mode is-listen${listen.engaged ? " is-active" : ""}`}
        aria-pressed={listen.engaged}
        aria-label={listen.engaged ? t("prompter.voice.stopLabel") : t("prompter.voice.startLabel")}
        aria-description={listen.finishing && !listen.engaged ? tip : undefined}
        disabled={listen.disabled}
        onClick={listen.onToggle}
      >
        <span className="workspace-footer-mode-icon">
          {listen.engaged ? <Square size={12} fill="currentColor" aria-hidden="true" /> : <AudioLines size={16} aria-hidden="true" />}
        </span>
        {listen.engaged && listen.deadline !== null ? (
          <>
            <ListenWaveform />
            <ListenTimer deadline={listen.deadline} className="workspace-footer-mode-timer" />
          </>
        ) : listen.engaged ? (
          t("prompter.voice.connectingTitle")
        ) : (
          t("prompter.voice.listenBadge")
        )}
      </button>
    </AppTooltip>
  );
}

// Memoised, with `listen` kept by the workspace while its values stay: Listen's status changes redraw
// the footer only when what it shows changed.
export const WorkspaceFooter = memo(function WorkspaceFooter(props: {
  settings: SettingsState;
  platform: string;
  disabled: boolean;
  onStart: (kind: "screen" | "area") => void;
  listen?: FooterListen;
}) {
  const { t } = useTranslation();
  const keysOf = (shortcut: "autopilotScreenCapture" | "autopilotCapture" | "voiceAssistant") => {
    const accelerator = props.settings.shortcuts[shortcut];
    return typeof accelerator === "string" ? formatShortcut(accelerator, "", t("settings.shortcuts.space"), props.platform) : "";
  };
  if (props.listen?.demoRunning) {
    return (
      <footer className="workspace-footer">
        <div className="workspace-footer-modes">
          <AppButton className="is-listen" onClick={props.listen.onToggle}>
            {t("listenDemo.quit")}
          </AppButton>
        </div>
      </footer>
    );
  }
  return (
    <footer className="workspace-footer">
      <div className="workspace-footer-modes">
        {props.listen && <ListenButton listen={props.listen} keys={keysOf("voiceAssistant")} />}
        {footerModes.map((mode) => {
          const keys = keysOf(mode.shortcut);
          return (
            <AppTooltip key={mode.kind} side="top" label={keys ? `${t(mode.tip)} (${keys})` : t(mode.tip)}>
              <button
                type="button"
                className={`workspace-footer-mode ${mode.kind}`}
                aria-description={t(mode.tip)}
                disabled={props.disabled}
                onClick={() => props.onStart(mode.start)}
              >
                <span className="workspace-footer-mode-icon">
                  <mode.Icon size={14} aria-hidden="true" />
                </span>
                {t(mode.badge)}
              </button>
            </AppTooltip>
          );
        })}
      </div>
    </footer>
  );
});
