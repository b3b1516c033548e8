// The footer under a shown session: the Capture and Select buttons, which start the same captures
// as the launcher's tiles and the global shortcuts. Their tooltips say what they do, with the
// shortcut when one is set.
import { Fullscreen, ScanText } from "lucide-react";
import { useTranslation } from "react-i18next";
import { AppTooltip } from "../../components/AppTooltip";
import type { SettingsState } from "../../records/settings";
import { formatShortcut } from "../../shortcuts/accelerators";

const footerModes = [
  { kind: "is-capture", Icon: Fullscreen, badge: "prompter.chrome.screenBadge", tip: "prompter.chrome.screenCaptureLabel", shortcut: "autopilotScreenCapture", start: "screen" },
  { kind: "is-select", Icon: ScanText, badge: "prompter.chrome.aiBadge", tip: "prompter.chrome.aiCaptureLabel", shortcut: "autopilotCapture", start: "area" },
] as const;

export function WorkspaceFooter(props: { settings: SettingsState; platform: string; disabled: boolean; onStart: (kind: "screen" | "area") => void }) {
  const { t } = useTranslation();
  return (
    <footer className="workspace-footer">
      <div className="workspace-footer-modes">
        {footerModes.map((mode) => {
          const accelerator = props.settings.shortcuts[mode.shortcut];
          const keys = typeof accelerator === "string" ? formatShortcut(accelerator, "", t("settings.shortcuts.space"), props.platform) : "";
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
}
