// "Demo unavailable": why the demo could not start or had to end.
import { useTranslation } from "react-i18next";
import { localizeCommandError } from "../bridge/errors";
import { ConfirmDialog } from "../components/dialogs";

export function ListenDemoNoticeDialog(props: { notice: string | null; onClose: () => void }) {
  const { t } = useTranslation();
  if (!props.notice) return null;
  return (
    <ConfirmDialog
      analyticsId="demo_unavailable"
      title={t("listenDemo.unavailableTitle")}
      description={localizeCommandError(props.notice, t)}
      confirmLabel={t("listenDemo.close")}
      onConfirm={props.onClose}
      onCancel={props.onClose}
    />
  );
}
