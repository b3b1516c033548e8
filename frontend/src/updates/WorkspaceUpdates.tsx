// The workspace's part of updating: its update hook, the toolbar button, the restart question and
// the notice after a failed action.
import { useTranslation } from "react-i18next";
import { websiteDomain, websiteUrl } from "../build-config";
import { ConfirmDialog } from "../components/dialogs";
import { flushAllProjectContexts } from "../context/flush";
import type { SettingsState } from "../records/settings";
import { workspaceNotices } from "../workspace/notices";
import { UpdateButton } from "./UpdateButton";
import { openDownloadPage } from "./download-page";
import { useAppUpdates } from "./useAppUpdates";
import { useRestartConfirmation, type RestartBlocker } from "./useRestartConfirmation";
import type { UpdateActionAnswer } from "./status";

export interface WorkspaceUpdatesProps {
  settings: SettingsState;
  platform: string;
  // Listen engaged or its demo running; a capture busy or an answer being regenerated.
  listenActive?: boolean;
  analysisActive: boolean;
  stopListen?: () => Promise<void>;
  cancelAnalysis: () => void;
  cancelRegeneration?: () => void;
  flushSessions: () => Promise<unknown>;
  flushSettings?: () => Promise<unknown>;
}

const nothing = () => undefined;
const nothingAsync = () => Promise.resolve();

export function WorkspaceUpdates(props: WorkspaceUpdatesProps) {
  const { t } = useTranslation();
  const blocker: RestartBlocker = props.listenActive ? "listen" : props.analysisActive ? "analysis" : null;
  const restart = useRestartConfirmation({
    blocker,
    cancelAnalysis: props.cancelAnalysis,
    cancelRegeneration: props.cancelRegeneration ?? nothing,
    flushes: () => [props.flushSessions(), flushAllProjectContexts(), ...(props.flushSettings ? [props.flushSettings()] : [])],
    platform: props.platform,
    stopListen: props.stopListen ?? nothingAsync,
  });
  const updates = useAppUpdates({
    automaticDownload: props.settings.application.automaticallyDownloadUpdates !== false,
    prepareForRestart: restart.prepareForRestart,
    confirmRestart: restart.confirmRestart,
  });

  const showFailure = ({ failure, state }: UpdateActionAnswer) => {
    if (state.status !== "error") return;
    const message =
      failure === "install"
        ? t("prompter.update.installFailed")
        : failure === "check"
          ? t("settings.application.updates.status.error")
          : t("prompter.update.failed");
    workspaceNotices.show("update", {
      content: { type: "message", message },
      tone: "error",
      action: {
        label: t("updateRequired.download", { domain: websiteDomain }),
        onClick: () => {
          workspaceNotices.hide("update");
          openDownloadPage(websiteUrl);
        },
      },
    });
  };

  const confirmation = restart.confirmation;
  return (
    <>
      <UpdateButton state={updates.state} onUpdate={() => void updates.runUpdateAction().then(showFailure)} />
      {confirmation && (
        <ConfirmDialog
          analyticsId={null}
          title={t("prompter.update.restartConfirmTitle")}
          description={
            confirmation.reason === "listen" ? t("prompter.update.restartConfirmListen") : t("prompter.update.restartConfirmAnalysis")
          }
          cancelLabel={t("prompter.update.restartConfirmCancel")}
          confirmLabel={t("prompter.update.restartConfirmAction")}
          onCancel={() => restart.answerRestartConfirmation(false)}
          onConfirm={() => restart.answerRestartConfirmation(true)}
        />
      )}
    </>
  );
}
