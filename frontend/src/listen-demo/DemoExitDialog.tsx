// "Quit demo?": asked before an action that would leave the running demo.
import { useTranslation } from "react-i18next";
import { localizeCommandError } from "../bridge/errors";
import { ConfirmDialog } from "../components/dialogs";
import type { DemoExitGuard } from "./useDemoExitGuard";

export function DemoExitDialog({ guard }: { guard: DemoExitGuard }) {
  const { t } = useTranslation();
  if (!guard.open) return null;
  return (
    <ConfirmDialog
      analyticsId="demo_exit"
      title={t("listenDemo.exitTitle")}
      description={t("listenDemo.exitDescription")}
      cancelLabel={t("listenDemo.continueDemo")}
      confirmLabel={t("listenDemo.quit")}
      isBusy={guard.busy}
      error={guard.error ? localizeCommandError(guard.error, t) : null}
      onCancel={guard.dismiss}
      onConfirm={() => void guard.confirm()}
    />
  );
}
