// The workspace's full-window sign-in: an e-mail code, or a browser sign-in with Google, Apple or
// Microsoft.
import { errorIs } from "../bridge/error-codes";
import { useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { AppButton } from "../components/AppButton";
import { useViewedEvent } from "../components/analytics-hooks";
import { AppTooltip } from "../components/AppTooltip";
import { releaseFirstScreen } from "../entry/first-screen";
import { useDocumentTheme } from "../theme/useDocumentTheme";
import { signInArt } from "./art";
import { useWindowResizeLock } from "../views/root/useWindowResizeLock";
import type { AccountSession } from "./controller";
import { EmailCodeField } from "./EmailCodeField";
import { accountErrorKey, maxEmailLength, signInProviderImages, signInProviders } from "./model";
import { useEmailSignIn } from "./useEmailSignIn";
import { useLocalBackendActive } from "./useLocalBackendActive";
import "./account.css";

export function SignInError({ session }: { session: AccountSession }) {
  const { t } = useTranslation();
  const key = accountErrorKey(session.error);
  if (!key) return null;
  return (
    <div className="sign-in-error" role="alert">
      <p>{t(key)}</p>
      {errorIs(session.error, "NETWORK_UNAVAILABLE") && (
        <AppButton size="sm" disabled={session.busy} onClick={() => void session.refresh()}>
          {t("signIn.retry")}
        </AppButton>
      )}
    </div>
  );
}

export function SignInScreen({ session }: { session: AccountSession }) {
  const { t } = useTranslation();
  const theme = useDocumentTheme();
  const form = useEmailSignIn(session);
  const localBackend = useLocalBackendActive();
  const screen = useRef<HTMLElement>(null);
  // This screen takes the place of the one drawn before the script loaded, with its focus and the
  // press it held.
  useLayoutEffect(() => {
    releaseFirstScreen(screen.current);
  }, []);
  useWindowResizeLock();
  useViewedEvent("sign_in_viewed", session.loading ? null : "sign_in");
  return (
    <main className="sign-in-screen" ref={screen}>
      <div className="sign-in-drag" data-tolvek-drag-region="" />
      <section className="sign-in-content" aria-labelledby="sign-in-title">
        <div className="sign-in-intro">
          <h1 id="sign-in-title">{t("signIn.title")}</h1>
          <p>{t("signIn.description")}</p>
        </div>
        {session.loading ? (
          <p role="status">{t("account.loading")}</p>
        ) : (
          <form className="sign-in-form" onSubmit={(event) => void form.submit(event)} noValidate>
            {session.oauthPending ? (
              <div className="sign-in-pending">
                <p role="status">{t("account.browserPending")}</p>
                <AppButton size="lg" disabled={session.busy} onClick={() => void session.run("account_cancel_login")}>
                  {t("account.cancelLogin")}
                </AppButton>
              </div>
            ) : (
              <>
                <label className="sign-in-field">
                  <span>{t("account.email")}</span>
                  <input
                    type="email"
                    required
                    autoComplete="email"
                    maxLength={maxEmailLength}
                    placeholder={t("signIn.emailPlaceholder")}
                    value={form.email}
                    disabled={session.busy || form.codeSent}
                    onChange={(event) => form.setEmail(event.currentTarget.value)}
                  />
                </label>
                {form.codeSent && (
                  <>
                    <p role="status">{t(localBackend ? "account.codeSentLocal" : "account.codeSent")}</p>
                    <EmailCodeField value={form.code} onChange={form.setCode} disabled={session.busy} autoFocus />
                  </>
                )}
                <AppButton type="submit" variant="primary" size="lg" disabled={form.submitDisabled}>
                  {form.codeSent ? t("account.verify") : t("account.sendCode")}
                </AppButton>
                {form.codeSent ? (
                  <button type="button" className="sign-in-text-button" onClick={form.changeEmail}>
                    {t("account.changeEmail")}
                  </button>
                ) : (
                  <>
                    <div className="sign-in-divider">
                      <span>{t("signIn.or")}</span>
                    </div>
                    <div className="sign-in-providers">
                      {signInProviders.map((provider) => {
                        const label = t(`account.${provider}`);
                        return (
                          <AppTooltip key={provider} label={label}>
                            <AppButton
                              size="lg"
                              aria-label={label}
                              disabled={session.busy}
                              onClick={() => void session.run("account_sign_in", { provider })}
                            >
                              <span className={`sign-in-provider-icon is-${provider}`}>
                                <img src={signInProviderImages[provider]} alt="" width={18} height={18} decoding="async" />
                              </span>
                            </AppButton>
                          </AppTooltip>
                        );
                      })}
                    </div>
                  </>
                )}
              </>
            )}
            <SignInError session={session} />
          </form>
        )}
      </section>
      <aside className="sign-in-art" aria-hidden="true" data-theme={theme}>
        <img src={signInArt[theme]} alt="" decoding="async" />
      </aside>
    </main>
  );
}
