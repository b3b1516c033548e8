// The account pane of the Settings window, which is also the content of the workspace's sign-in
// dialog: the signed-in profile with Sign out, or the sign-in choices.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { AppButton } from "../components/AppButton";
import { AccountAvatar } from "./AccountAvatar";
import type { AccountSession } from "./controller";
import { EmailCodeField } from "./EmailCodeField";
import { LoginProviderMark } from "./LoginProviderMark";
import { accountErrorKey, maxEmailLength, signInProviders } from "./model";
import type { AccountRecord } from "../records/account";
import { useAccount } from "./useAccount";
import { useEmailSignIn } from "./useEmailSignIn";
import "./account.css";

export function AccountSettingsSkeleton() {
  const { t } = useTranslation();
  return (
    <div className="settings-pane account-settings account-settings-skeleton" role="status" aria-busy="true" aria-label={t("account.loading")}>
      <h2 className="settings-section-heading">{t("account.title")}</h2>
      <div className="account-profile-card">
        <span className="account-skeleton account-skeleton-avatar" />
        <span className="account-skeleton account-skeleton-email" />
        <span className="account-skeleton account-skeleton-button" />
      </div>
    </div>
  );
}

export function AccountProfileSection(props: { account: AccountRecord; busy: boolean; run: AccountSession["run"]; refresh: AccountSession["refresh"] }) {
  const { t } = useTranslation();
  const { profile } = props.account;
  return (
    <section className="settings-section">
      <h2 className="settings-section-heading account-profile-heading">{t("account.title")}</h2>
      <div className="account-profile-card">
        <AccountAvatar key={profile.user_id} profile={profile} size={40} />
        <div className="account-profile-info">
          <strong data-selectable-text="">{profile.email}</strong>
          <LoginProviderMark provider={props.account.login_provider} />
        </div>
        <AppButton size="md" className="account-sign-out" disabled={props.busy} onClick={() => void props.run("account_logout")}>
          {t("account.signOut")}
        </AppButton>
      </div>
    </section>
  );
}

function AccountPane({ session, onAuthenticated }: { session: AccountSession; onAuthenticated?: (userId: string) => void }) {
  const { t } = useTranslation();
  const form = useEmailSignIn(session);
  const userId = session.account?.profile.user_id ?? null;
  useEffect(() => {
    if (userId && !session.loading) onAuthenticated?.(userId);
  }, [userId, session.loading, onAuthenticated]);
  if (session.loading) return <AccountSettingsSkeleton />;
  const errorKey = accountErrorKey(session.error);
  if (session.account) {
    return (
      <form className="settings-pane account-settings" onSubmit={(event) => event.preventDefault()}>
        {errorKey && (
          <p className="account-settings-error" role="alert">
            {t(errorKey)}
          </p>
        )}
        <AccountProfileSection account={session.account} busy={session.busy} run={session.run} refresh={session.refresh} />
      </form>
    );
  }
  const offlineHistory = session.localHistoryOwner !== null;
  return (
    <form className="settings-pane account-settings" onSubmit={(event) => void form.submit(event)} noValidate>
      <h2 className="settings-section-heading">{t("account.title")}</h2>
      {errorKey && (
        <p className="account-settings-error" role="alert">
          {t(errorKey)}
        </p>
      )}
      <div className="account-content">
        {!offlineHistory && (
          <>
            <div className="account-providers">
              {signInProviders.map((provider) => (
                <AppButton
                  key={provider}
                  size="md"
                  disabled={session.busy || session.oauthPending}
                  onClick={() => void session.run("account_sign_in", { provider })}
                >
                  {t(`account.${provider}`)}
                </AppButton>
              ))}
            </div>
            {session.oauthPending ? (
              <div className="sign-in-pending">
                <p role="status">{t("account.browserPending")}</p>
                <AppButton size="md" disabled={session.busy} onClick={() => void session.run("account_cancel_login")}>
                  {t("account.cancelLogin")}
                </AppButton>
              </div>
            ) : (
              <>
                <label className="account-field">
                  <span>{t("account.email")}</span>
                  <input
                    type="email"
                    required
                    autoComplete="email"
                    maxLength={maxEmailLength}
                    value={form.email}
                    disabled={session.busy || form.codeSent}
                    onChange={(event) => form.setEmail(event.currentTarget.value)}
                  />
                </label>
                {form.codeSent && (
                  <>
                    <p role="status">{t("account.codeSent")}</p>
                    <EmailCodeField value={form.code} onChange={form.setCode} disabled={session.busy} />
                    <AppButton size="sm" onClick={form.changeEmail}>
                      {t("account.changeEmail")}
                    </AppButton>
                  </>
                )}
              </>
            )}
          </>
        )}
      </div>
      <div className="account-settings-save">
        <AppButton type="submit" variant="primary" size="md" disabled={form.submitDisabled || session.loading || offlineHistory || session.oauthPending}>
          {form.codeSent ? t("account.verify") : t("account.sendCode")}
        </AppButton>
      </div>
    </form>
  );
}

function OwnAccountPane({ onAuthenticated }: { onAuthenticated?: (userId: string) => void }) {
  const session = useAccount();
  return <AccountPane session={session} onAuthenticated={onAuthenticated} />;
}

export function AccountSettings(props: { session?: AccountSession; onAuthenticated?: (userId: string) => void }) {
  if (props.session) return <AccountPane session={props.session} onAuthenticated={props.onAuthenticated} />;
  return <OwnAccountPane onAuthenticated={props.onAuthenticated} />;
}
