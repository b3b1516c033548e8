// The mark of the provider the user signed in with, and the marks on the sign-in buttons, drawn
// inline so they need no picture files.
import { useTranslation } from "react-i18next";
import { AppTooltip } from "../components/AppTooltip";
import type { SignInProvider } from "../records/account";

export function ProviderLogo({ provider, size = 20 }: { provider: SignInProvider; size?: number }) {
  if (provider === "google") {
    return (
      <svg viewBox="0 0 20 20" width={size} height={size} aria-hidden="true">
        <path style={{ fill: "var(--provider-google-blue)" }} d="M18.6 10.2c0-.6-.1-1.2-.2-1.8H10v3.4h4.8a4.1 4.1 0 0 1-1.8 2.7v2.2h2.9c1.7-1.6 2.7-3.9 2.7-6.5z" />
        <path style={{ fill: "var(--provider-google-green)" }} d="M10 19c2.4 0 4.5-.8 5.9-2.2L13 14.5c-.8.5-1.8.9-3 .9-2.3 0-4.3-1.6-5-3.7H2v2.3A9 9 0 0 0 10 19z" />
        <path style={{ fill: "var(--provider-google-yellow)" }} d="M5 11.7a5.4 5.4 0 0 1 0-3.4V6H2a9 9 0 0 0 0 8z" />
        <path style={{ fill: "var(--provider-google-red)" }} d="M10 4.6c1.3 0 2.5.5 3.4 1.3l2.6-2.6A9 9 0 0 0 2 6l3 2.3c.7-2.1 2.7-3.7 5-3.7z" />
      </svg>
    );
  }
  if (provider === "azure") {
    return (
      <svg viewBox="0 0 20 20" width={size} height={size} aria-hidden="true">
        <rect x="1" y="1" width="8.5" height="8.5" style={{ fill: "var(--provider-microsoft-red)" }} />
        <rect x="10.5" y="1" width="8.5" height="8.5" style={{ fill: "var(--provider-microsoft-green)" }} />
        <rect x="1" y="10.5" width="8.5" height="8.5" style={{ fill: "var(--provider-microsoft-blue)" }} />
        <rect x="10.5" y="10.5" width="8.5" height="8.5" style={{ fill: "var(--provider-microsoft-yellow)" }} />
      </svg>
    );
  }
  return (
    <svg viewBox="0 0 20 20" width={size} height={size} aria-hidden="true">
      <path
        fill="currentColor"
        d="M13.6 10.6c0-2 1.6-2.9 1.7-3a3.7 3.7 0 0 0-2.9-1.6c-1.2-.1-2.4.7-3 .7-.6 0-1.6-.7-2.6-.7A3.9 3.9 0 0 0 3.5 8c-1.4 2.4-.4 6 1 8 .7 1 1.4 2 2.5 2 1 0 1.4-.7 2.6-.7s1.5.7 2.6.6c1 0 1.7-1 2.4-2 .8-1.1 1.1-2.2 1.1-2.3 0 0-2.1-.8-2.1-3.1zM11.7 4.7c.5-.7.9-1.6.8-2.5-.8 0-1.7.5-2.3 1.2-.5.6-.9 1.5-.8 2.4.9.1 1.8-.4 2.3-1.1z"
      />
    </svg>
  );
}

export function LoginProviderMark({ provider }: { provider: SignInProvider | null | undefined }) {
  const { t } = useTranslation();
  if (!provider) return null;
  const name = t(`account.providerNames.${provider}`);
  return (
    <AppTooltip label={name}>
      <span className="account-provider-icons" tabIndex={0}>
        <span role="img" aria-label={name} className={`account-provider-mark is-${provider}`}>
          <ProviderLogo provider={provider} />
        </span>
      </span>
    </AppTooltip>
  );
}
