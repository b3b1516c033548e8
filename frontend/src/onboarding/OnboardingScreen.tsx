// First-time setup in the main window: grant access, then Stealth. "Open Tolvek" completes the setup
// when every permission is granted, and otherwise defers it to the workspace's permission prompts.
import { ArrowRight, Sparkles } from "lucide-react";
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { AppButton } from "../components/AppButton";
import { useViewedEvent } from "../components/analytics-hooks";
import { AppTooltip } from "../components/AppTooltip";
import { SettingsToggle } from "../components/SettingsToggle";
import { StealthGlow } from "../components/StealthGlow";
import { useDocumentTheme } from "../theme/useDocumentTheme";
import { onboardingArt } from "../account/art";
import { allPermissionsReady, onboardingSteps, stepIndex, stepValue } from "./model";
import { PermissionList } from "./PermissionList";
import type { OnboardingHook } from "./useOnboarding";
import type { TranslationKey } from "../i18n/keys";

export function StealthSharingGuidance() {
  const { t } = useTranslation();
  return (
    <aside className="stealth-sharing-guidance" aria-labelledby="stealth-sharing-title">
      <h3 id="stealth-sharing-title">{t("stealthSharing.title")}</h3>
      <p>Settings → Share screen → Advanced → Screen capture mode → Advanced capture with window filtering</p>
      <p>{t("stealthSharing.check")}</p>
    </aside>
  );
}

export function OnboardingStealthStep(props: { stealth: boolean; onStealthChange: (value: boolean) => void; contentProtected: boolean }) {
  const { t } = useTranslation();
  const label = t("settings.application.stealthMode.label");
  return (
    <div className="onboarding-stealth">
      <div className="onboarding-stealth-toggle">
        <span>{label}</span>
        <SettingsToggle checked={props.stealth} label={label} onChange={props.onStealthChange} />
      </div>
      <p className="onboarding-stealth-note">
        <Sparkles size={18} aria-hidden="true" />
        {t("stealthIntroduction.glow")}
      </p>
      {/* The sharing app's window filter only helps where the system can keep windows out of captures. */}
      {props.contentProtected && <StealthSharingGuidance />}
    </div>
  );
}

export function stealthBodyKey(contentProtected: boolean, captureShowsBlankWindow: boolean): TranslationKey {
  if (captureShowsBlankWindow) return "onboarding.stealthBlankWindowBody";
  if (!contentProtected) return "onboarding.stealthUnavailableBody";
  return "onboarding.stealthBody";
}

export function OnboardingScreen(props: {
  platform: string;
  contentProtected: boolean;
  captureShowsBlankWindow: boolean;
  setup: OnboardingHook;
  stealth: boolean;
  onStealthChange: (value: boolean) => void;
  onComplete: () => Promise<void>;
}) {
  const { t } = useTranslation();
  const { setup } = props;
  const theme = useDocumentTheme();
  const index = stepIndex(setup.progress?.step ?? 0);
  const step = onboardingSteps[index];
  const busy = setup.busy !== null;
  const ready = allPermissionsReady(setup.permissions) && !setup.checkingPermissions;
  const heading = useRef<HTMLHeadingElement>(null);
  useViewedEvent("onboarding_viewed", "onboarding", { step: setup.progress?.step ?? 0 });
  useEffect(() => {
    heading.current?.focus();
  }, [index]);
  const stepLabel = t("onboarding.step", { current: index + 1, total: onboardingSteps.length });
  const titles = [t("onboarding.permissionsTitle"), t("onboarding.stealthTitle")];
  // A permission row's failure belongs to the permission step; the Stealth step shows only its own.
  const shownError = step === "permissions" ? setup.error : setup.stepError;
  return (
    <main className={`sign-in-screen onboarding-screen onboarding-${props.platform}`}>
      <StealthGlow active={props.stealth} />
      <div className="sign-in-drag" data-tolvek-drag-region="" />
      <section className="sign-in-content onboarding-content" aria-labelledby="onboarding-title">
        <div className="onboarding-step-indicator" role="group" aria-label={stepLabel}>
          {onboardingSteps.map((name, i) => (
            <AppTooltip key={name} label={titles[i]}>
              <button
                type="button"
                className="onboarding-step-button"
                aria-label={titles[i]}
                aria-current={i === index ? "step" : undefined}
                data-active={i === index ? "" : undefined}
                data-done={i < index ? "" : undefined}
                disabled={busy}
                onClick={() => {
                  if (i !== index) void setup.navigate(stepValue(i));
                }}
              />
            </AppTooltip>
          ))}
        </div>
        <p className="onboarding-step-label">{stepLabel}</p>
        <div className="onboarding-body">
          <h1 id="onboarding-title" ref={heading} tabIndex={-1}>
            {titles[index]}
          </h1>
          <p>{step === "permissions" ? t("onboarding.permissionsBody") : t(stealthBodyKey(props.contentProtected, props.captureShowsBlankWindow))}</p>
          {step === "permissions" ? (
            <PermissionList setup={setup} setupBusy={busy} />
          ) : (
            <OnboardingStealthStep stealth={props.stealth} onStealthChange={props.onStealthChange} contentProtected={props.contentProtected} />
          )}
          {shownError && (
            <p className="onboarding-error" role="alert">
              {shownError}
            </p>
          )}
        </div>
        <footer className="onboarding-footer">
          <div className="onboarding-navigation">
            {step === "permissions" ? (
              <>
                <AppButton variant="primary" size="lg" disabled={busy || !ready} onClick={() => void setup.navigate(2)}>
                  {t("onboarding.continue")}
                  <ArrowRight size={16} aria-hidden="true" />
                </AppButton>
                <button type="button" className="onboarding-link" disabled={busy} onClick={() => void setup.navigate(2)}>
                  {t("onboarding.skipStep")}
                </button>
              </>
            ) : (
              <AppButton
                variant="primary"
                size="lg"
                disabled={busy}
                onClick={() => {
                  if (allPermissionsReady(setup.permissions)) void setup.complete(props.onComplete);
                  else void setup.navigate(2, true);
                }}
              >
                {t("onboarding.finish")}
              </AppButton>
            )}
          </div>
        </footer>
      </section>
      <aside className={`sign-in-art onboarding-art onboarding-art-${step}`} aria-hidden="true" data-theme={theme}>
        <img src={onboardingArt[step][theme]} alt="" decoding="async" />
      </aside>
    </main>
  );
}
