// The small full-window screens of the root: loading, account deletion and offline history.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { AppButton } from "../../components/AppButton";
import type { DeletionState } from "./useAccountDeletionStatus";
import { useWindowResizeLock } from "./useWindowResizeLock";
import "../../account/account.css";
import type { TranslationKey } from "../../i18n/keys";

export function AccountLoadingScreen() {
  const { t } = useTranslation();
  return (
    <main className="account-loading-screen" data-tolvek-drag-region="">
      <span className="account-loading-status" role="status" aria-label={t("common.loading")}>
        <span className="account-loading-spinner" aria-hidden="true" />
      </span>
    </main>
  );
}

const phaseKeys: Readonly<Record<string, TranslationKey>> = {
  auth: "account.deletion.auth",
  local_cleanup: "account.deletion.local_cleanup",
  completed: "account.deletion.completed",
  unconfirmed: "account.deletion.unconfirmed",
};

export function AccountDeletionScreen({ deletion }: { deletion: DeletionState }) {
  const { t } = useTranslation();
  useWindowResizeLock();
  const phase = deletion.status?.phase ?? null;
  const key = phase !== null && Object.hasOwn(phaseKeys, phase) ? phaseKeys[phase] : "account.deletion.unavailable";
  const finished = phase === "completed" || phase === "unconfirmed";
  return (
    <main className="sign-in-screen account-deletion-screen">
      <div className="sign-in-drag" data-tolvek-drag-region="" />
      <section className="sign-in-content" aria-labelledby="account-deletion-title">
        <h1 id="account-deletion-title">{t("account.deletion.title")}</h1>
        <p role="status">{t(key)}</p>
        {(deletion.error || Boolean(deletion.status?.error_code)) && (
          <p className="sign-in-error" role="alert">
            {t("account.deletion.retrying")}
          </p>
        )}
        {finished ? (
          <AppButton variant="primary" size="lg" onClick={() => void deletion.dismiss()}>
            {t("account.deletion.return")}
          </AppButton>
        ) : (
          <AppButton size="lg" onClick={deletion.refresh}>
            {t("account.identities.refresh")}
          </AppButton>
        )}
      </section>
    </main>
  );
}

export function OfflineHistoryScreen({ refresh }: { refresh: () => Promise<void> }) {
  const { t } = useTranslation();
  const [trying, setTrying] = useState(false);
  return (
    <main className="sign-in-screen account-deletion-screen">
      <div className="sign-in-drag" data-tolvek-drag-region="" />
      <section className="sign-in-content" aria-labelledby="offline-history-title">
        <h1 id="offline-history-title">{t("offlineHistory.title")}</h1>
        <p>{t("offlineHistory.description")}</p>
        <AppButton
          variant="primary"
          size="lg"
          disabled={trying}
          onClick={() => {
            setTrying(true);
            void refresh().finally(() => setTrying(false));
          }}
        >
          {trying ? t("account.loading") : t("offlineHistory.retry")}
        </AppButton>
      </section>
    </main>
  );
}
