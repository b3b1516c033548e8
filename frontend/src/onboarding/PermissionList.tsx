// The two permission rows with their state: a spinner while unknown or requested, a check mark
// when granted, else an Allow button.
import { AudioLines, Check, LoaderCircle, Monitor } from "lucide-react";
import { useTranslation } from "react-i18next";
import { AppButton } from "../components/AppButton";
import { isPermissionReady, permissionRows } from "./model";
import type { PermissionsHook } from "./usePermissions";

export function PermissionList({ setup, setupBusy }: { setup: PermissionsHook; setupBusy?: boolean }) {
  const { t } = useTranslation();
  const unknown = setup.permissions === null;
  const busy = setupBusy ?? setup.busy !== null;
  return (
    <ul className="onboarding-permissions">
      {permissionRows.map((row) => {
        const state = setup.permissions?.[row.kind];
        const Icon = row.kind === "screen" ? Monitor : AudioLines;
        return (
          <li key={row.kind} className="onboarding-permission" data-permission={row.kind}>
            <Icon size={18} aria-hidden="true" />
            <span className="onboarding-permission-copy">
              <strong>{t(row.label)}</strong>
              <span>{t(row.hint)}</span>
            </span>
            {setup.busy === row.kind || (unknown && setup.checkingPermissions) ? (
              <span className="onboarding-check onboarding-spinner" role="status" aria-label={t("common.loading")}>
                <LoaderCircle size={16} aria-hidden="true" />
              </span>
            ) : isPermissionReady(state) ? (
              <span className="onboarding-check" role="img" aria-label={t("onboarding.allowed")}>
                <Check size={16} aria-hidden="true" />
              </span>
            ) : (
              <AppButton size="sm" disabled={unknown || busy} onClick={() => void setup.request(row.kind)}>
                {t("onboarding.allow")}
              </AppButton>
            )}
          </li>
        );
      })}
    </ul>
  );
}
