// The main window's root: the account decides between the deletion status, loading, the
// update-required notice, offline history, sign-in and the signed-in workspace.
import { errorIs } from "../../bridge/error-codes";
import { useEffect, useLayoutEffect } from "react";
import { SignInScreen } from "../../account/SignInScreen";
import { releaseFirstScreen } from "../../entry/first-screen";
import { AccountContext, useAccount } from "../../account/useAccount";
import { useAccountDeletionStatus } from "../root/useAccountDeletionStatus";
import { AccountDeletionScreen, AccountLoadingScreen, OfflineHistoryScreen } from "../root/screens";
import { UpdateRequiredScreen } from "../../updates/UpdateRequiredScreen";
import { setMenuAuthenticated } from "../root/workspace-menu";
import { useSignedInApp } from "../root/useSignedInApp";

export type RootScreen = "deletion" | "loading" | "updateRequired" | "offlineHistory" | "signedIn" | "signIn";

export function chooseRootScreen(input: {
  deletionKnown: boolean;
  deletionError: boolean;
  noReceiptConfirmed: boolean;
  deletionLoading: boolean;
  accountLoading: boolean;
  signedIn: boolean;
  accountError: string | null;
  localHistoryOwner: string | null;
}): RootScreen {
  if (input.deletionKnown || (input.deletionError && !input.noReceiptConfirmed)) return "deletion";
  if (input.accountLoading || input.deletionLoading) return "loading";
  if (!input.signedIn && errorIs(input.accountError, "CLIENT_UPDATE_REQUIRED")) return "updateRequired";
  if (!input.signedIn && input.localHistoryOwner) return "offlineHistory";
  if (input.signedIn) return "signedIn";
  return "signIn";
}

export function App() {
  const account = useAccount();
  const deletion = useAccountDeletionStatus();
  const screen = chooseRootScreen({
    deletionKnown: deletion.status !== null,
    deletionError: deletion.error,
    noReceiptConfirmed: deletion.noReceiptConfirmed,
    deletionLoading: deletion.loading,
    accountLoading: account.loading,
    signedIn: account.account !== null,
    accountError: account.error,
    localHistoryOwner: account.localHistoryOwner,
  });
  const signedOut = screen === "deletion" || (!account.loading && account.account === null);
  const SignedInApp = useSignedInApp(screen === "signedIn");
  useEffect(() => {
    if (signedOut) setMenuAuthenticated(false);
  }, [signedOut]);
  // The sign-in screen drawn before the script loaded stays over the page while it loads; any
  // screen it chooses replaces it (the sign-in screen takes it over itself, before this runs).
  useLayoutEffect(() => {
    if (screen !== "loading") releaseFirstScreen();
  }, [screen]);

  switch (screen) {
    case "deletion":
      return <AccountDeletionScreen deletion={deletion} />;
    case "loading":
      return <AccountLoadingScreen />;
    case "updateRequired":
      return <UpdateRequiredScreen />;
    case "offlineHistory":
      return <OfflineHistoryScreen refresh={account.refresh} />;
    case "signedIn":
      if (!SignedInApp) return <AccountLoadingScreen />;
      return (
        <AccountContext.Provider value={account}>
          <SignedInApp key={account.account!.profile.user_id} />
        </AccountContext.Provider>
      );
    default:
      return <SignInScreen session={account} />;
  }
}
