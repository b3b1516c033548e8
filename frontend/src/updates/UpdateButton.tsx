// The workspace toolbar's update button: download, progress, restart, or retry after a failure.
import { Download, RotateCcw } from "lucide-react";
import { useTranslation } from "react-i18next";
import { AppButton } from "../components/AppButton";
import { AppTooltip } from "../components/AppTooltip";
import type { Translate } from "../i18n/keys";
import type { WorkspaceUpdateState } from "./status";

// Shown for an offered, downloading or ready update, and for a failure that knows its version.
export function updateButtonShown(state: WorkspaceUpdateState): boolean {
  if (state.status === "error") return state.version !== null;
  return state.status === "available" || state.status === "downloading" || state.status === "ready";
}

function progressText(progress: number | null, t: Translate): string {
  return progress === null ? "…" : t("prompter.update.progress", { progress });
}

export function updateButtonTexts(state: WorkspaceUpdateState, t: Translate): { name: string; label: string } {
  switch (state.status) {
    case "available":
      return { name: t("prompter.menu.downloadUpdate", { version: state.version }), label: t("prompter.update.available") };
    case "downloading":
      return { name: t("prompter.menu.downloadingUpdate"), label: progressText(state.progress, t) };
    case "ready":
      return { name: t("prompter.menu.restartToUpdate", { version: state.version }), label: t("prompter.update.restart") };
    default:
      return { name: t("prompter.update.retry"), label: t("prompter.update.available") };
  }
}

export function UpdateButton({ state, onUpdate }: { state: WorkspaceUpdateState; onUpdate: () => void }) {
  const { t } = useTranslation();
  if (!updateButtonShown(state)) return null;
  const { name, label } = updateButtonTexts(state, t);
  const downloading = state.status === "downloading";
  return (
    <AppTooltip label={name}>
      <AppButton variant="tinted" className="workspace-toolbar-update" aria-label={name} disabled={downloading} onClick={onUpdate}>
        <span className="workspace-update-icon" aria-hidden="true">
          {state.status === "ready" ? <RotateCcw size={16} /> : <Download size={16} />}
        </span>
        <span className="workspace-update-label">
          {/* Keeps the label as wide as "100%" while the number grows. */}
          {downloading && (
            <span className="workspace-update-label-sizer" aria-hidden="true">
              {progressText(100, t)}
            </span>
          )}
          <span>{label}</span>
        </span>
      </AppButton>
    </AppTooltip>
  );
}
