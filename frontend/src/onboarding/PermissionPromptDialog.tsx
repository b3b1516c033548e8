// The prompt of the permission gate: what the asked permission is for, and the permission rows.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { FormDialog } from "../components/dialogs";
import { isPermissionReady } from "./model";
import type { PermissionKind } from "../records/onboarding";
import { PermissionList } from "./PermissionList";
import { usePermissions } from "./usePermissions";

export function PermissionPromptDialog(props: { permission: PermissionKind; onContinue: (allReady: boolean) => Promise<void>; onCancel: () => void }) {
  const { t } = useTranslation();
  const setup = usePermissions(true);
  const [busy, setBusy] = useState(false);
  const ready = isPermissionReady(setup.permissions?.[props.permission]) && !setup.checkingPermissions;
  return (
    <FormDialog
      analyticsId="permissions"
      className="permission-prompt-dialog"
      title={t("permissionPrompt.title")}
      cancelLabel={t("permissionPrompt.notNow")}
      submitLabel={t("onboarding.continue")}
      submitDisabled={!ready}
      isBusy={busy}
      error={setup.error ?? undefined}
      onCancel={props.onCancel}
      onSubmit={() => {
        setBusy(true);
        void props.onContinue(setup.permissionsReady).finally(() => setBusy(false));
      }}
    >
      <p className="permission-prompt-body">{t(props.permission === "screen" ? "permissionPrompt.screenBody" : "permissionPrompt.systemAudioBody")}</p>
      <PermissionList setup={setup} />
    </FormDialog>
  );
}
