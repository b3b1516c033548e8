// The signed-in part of the main window's root, remade for every user: the first-time setup until it
// is completed or deferred, then the workspace.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAppStatus } from "../../components/useAppStatus";
import { AppButton } from "../../components/AppButton";
import { trackEvent } from "../../diagnostics/analytics";
import { isOnboardingActive, isSetupDeferred } from "../../onboarding/model";
import { OnboardingScreen } from "../../onboarding/OnboardingScreen";
import { useOnboarding } from "../../onboarding/useOnboarding";
import { useSettingsState } from "../../settings/useSettingsState";
import { useAccountContext } from "../../account/useAccount";
import { showWorkspaceError } from "../../workspace/errors";
import { workspaceNotices } from "../../workspace/notices";
import { Workspace } from "../main/Workspace";
import { AccountNotices } from "./AccountNotices";
import { AccountLoadingScreen } from "./screens";
import { StealthDisableRequest } from "./stealth-disable";
import { setMenuAuthenticated } from "./workspace-menu";
import "../main/workspace.css";
import "../main/workspace-parts.css";

export function SignedInApp() {
  const { t } = useTranslation();
  const account = useAccountContext();
  // The workspace has no way to discard its changes, so a change the core refuses twice is dropped
  // instead of blocking every later save.
  const hook = useSettingsState({ dropRepeatedlyRefused: true });
  const { settings, isLoaded, updateSettings, flushSettings, saveError, resetRevision } = hook;
  const status = useAppStatus();
  const onboarding = useOnboarding();
  const progress = onboarding.progress;
  const active = isOnboardingActive(progress);
  const [hintAttention, setHintAttention] = useState(false);
  const wasActive = useRef(false);

  useEffect(() => {
    if (saveError) showWorkspaceError(saveError, saveError, t);
  }, [saveError, t]);

  useEffect(() => {
    const blur = () => document.body.classList.add("is-window-blurred");
    const focus = () => document.body.classList.remove("is-window-blurred");
    if (!document.hasFocus()) blur();
    window.addEventListener("blur", blur);
    window.addEventListener("focus", focus);
    return () => {
      window.removeEventListener("blur", blur);
      window.removeEventListener("focus", focus);
      focus();
    };
  }, []);

  // The tray and menu bar offer the signed-in entries only once setup is completed or deferred.
  const menuSignedIn = progress ? progress.completed || progress.deferred : null;
  useEffect(() => {
    if (menuSignedIn !== null) setMenuAuthenticated(menuSignedIn);
  }, [menuSignedIn]);

  // Finishing the setup (not deferring it) draws the eye to the context hint once.
  useEffect(() => {
    if (active) wasActive.current = true;
    else if (wasActive.current && progress?.completed) {
      wasActive.current = false;
      setHintAttention(true);
    } else if (progress) wasActive.current = false;
  }, [active, progress]);

  const setStealth = useCallback(
    (value: boolean) => updateSettings((s) => ({ ...s, application: { ...s.application, stealthMode: value } })),
    [updateSettings],
  );
  const disableStealth = useCallback(() => {
    trackEvent("mode_toggled", { mode: "stealth", enabled: false });
    workspaceNotices.show("unstealth");
    setStealth(false);
  }, [setStealth]);
  const completeFromWorkspace = useCallback(() => onboarding.complete(async () => undefined), [onboarding]);

  if (!status || !isLoaded) return <AccountLoadingScreen />;
  const stealth = settings.application.stealthMode === true;
  let screen;
  if (progress && active) {
    screen = (
      <OnboardingScreen
        platform={status.platform}
        contentProtected={status.contentProtected === true}
        captureShowsBlankWindow={status.captureShowsBlankWindow === true}
        setup={onboarding}
        stealth={stealth}
        onStealthChange={setStealth}
        onComplete={async () => {
          updateSettings((s) => ({ ...s, application: { ...s.application, stealthIntroductionSeen: true } }));
          await flushSettings();
        }}
      />
    );
  } else if (progress) {
    screen = (
      <>
        <AccountNotices />
        <Workspace
          platform={status.platform}
          windowsBackdrop={status.windowsBackdrop === true}
          captureShowsBlankWindow={status.captureShowsBlankWindow === true}
          contentProtected={status.contentProtected === true}
          userId={account?.account?.profile.user_id ?? null}
          email={account?.account?.profile.email ?? null}
          account={account?.account ?? null}
          setupDeferred={isSetupDeferred(progress)}
          onSetupComplete={completeFromWorkspace}
          contextHintAttention={hintAttention}
          onContextHintAttentionDone={() => setHintAttention(false)}
          settings={settings}
          resetRevision={resetRevision}
          updateSettings={updateSettings}
        />
      </>
    );
  } else if (onboarding.error) {
    screen = (
      <main className="account-loading-screen">
        <p role="alert">{onboarding.error}</p>
        <AppButton onClick={() => void onboarding.load()}>{t("signIn.retry")}</AppButton>
      </main>
    );
  } else {
    return <AccountLoadingScreen />;
  }
  return (
    <>
      {screen}
      <StealthDisableRequest enabled={stealth} contentProtected={status.contentProtected === true} onDisable={disableStealth} />
    </>
  );
}
