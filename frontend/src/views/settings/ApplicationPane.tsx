// The App tab: appearance, language, start at login, Stealth, permissions, updates, crash reports and
// the reset.
import { Info } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { AppButton } from "../../components/AppButton";
import { ConfirmDialog } from "../../components/dialogs";
import { AppSelect } from "../../components/AppSelect";
import { AppTooltip } from "../../components/AppTooltip";
import { SettingsToggle } from "../../components/SettingsToggle";
import { websiteDomain, websiteUrl } from "../../build-config";
import { languageDisplayName, supportedLanguages } from "../../i18n/languages";
import { getSystemLanguage } from "../../i18n/translations";
import type { SettingsStateHook } from "../../settings/useSettingsState";
import { workspaceNotices } from "../../workspace/notices";
import { openExternalUrl } from "../about/about-parts";
import { StealthDisableDialog } from "../root/stealth-disable";
import { SegmentedControl, SettingsRow, SettingsSection } from "./blocks";
import { PermissionsSection } from "./PermissionsSection";
import { useLaunchAtLogin } from "./useLaunchAtLogin";
import { useUpdateRelay, type UpdateStatus } from "./useUpdateRelay";
import type { Translate, TranslationKey } from "../../i18n/keys";
import type { ApplicationSettings } from "../../records/settings";

// How other programs' captures see Tolvek's windows, which the Stealth texts follow.
export interface CaptureProtection {
  contentProtected: boolean;
  captureShowsBlankWindow: boolean;
}

type Hook = Pick<SettingsStateHook, "settings" | "updateSettings" | "resetSettings">;

function setApplication<K extends keyof ApplicationSettings>(hook: Hook, field: K, value: ApplicationSettings[K]) {
  hook.updateSettings((current) =>
    current.application[field] === value ? current : { ...current, application: { ...current.application, [field]: value } },
  );
}

function LaunchAtLoginRow() {
  const { t } = useTranslation();
  const launch = useLaunchAtLogin();
  return (
    <SettingsRow
      title={t("settings.application.launchAtLogin.title")}
      description={
        launch.error && (
          <span className="settings-inline-error" role="alert">
            {t(`settings.application.launchAtLogin.${launch.error}`)}
          </span>
        )
      }
    >
      <SettingsToggle
        checked={launch.checked}
        label={t("settings.application.launchAtLogin.title")}
        disabled={!launch.loaded || launch.busy}
        onChange={launch.change}
      />
    </SettingsRow>
  );
}

function StealthSharingHint() {
  const { t } = useTranslation();
  return (
    <AppTooltip
      multiline
      label={
        <>
          <span>{t("stealthSharing.title")}</span>
          <br />
          <span>Settings → Share screen → Advanced → Screen capture mode → Advanced capture with window filtering</span>
          <br />
          <span>{t("stealthSharing.check")}</span>
        </>
      }
    >
      <button type="button" className="settings-info-hint" aria-label={t("stealthSharing.title")}>
        <Info size={16} aria-hidden="true" />
      </button>
    </AppTooltip>
  );
}

// The Stealth row's description: on X11 the setup step's text, which says what Stealth does there.
export function stealthDescriptionKey({ contentProtected, captureShowsBlankWindow }: CaptureProtection): TranslationKey {
  if (captureShowsBlankWindow) return "settings.application.stealthMode.blankWindowDescription";
  if (!contentProtected) return "onboarding.stealthUnavailableBody";
  return "settings.application.stealthMode.description";
}

function updateButtonText(status: UpdateStatus | null, t: Translate): string {
  switch (status?.status) {
    case "available":
      return t("prompter.menu.downloadUpdate", { version: status.version ?? "" });
    case "ready":
      return t("prompter.update.restart");
    case "downloading":
      return status.progress === null || status.progress === undefined ? "…" : t("prompter.update.progress", { progress: status.progress });
    case "error":
      return t("prompter.update.retry");
    case "checking":
      return t("settings.application.updates.check.checkingButton");
    default:
      return t("settings.application.updates.check.button");
  }
}

function updateMessage(status: UpdateStatus | null, t: Translate): string | null {
  const version = status?.version ?? "";
  switch (status?.status) {
    case "disabled":
      return t("settings.application.updates.status.disabled");
    case "upToDate":
      return t("settings.application.updates.status.upToDate");
    case "error":
      return t("settings.application.updates.status.error");
    case "available":
      return t("settings.application.updates.status.available", { version });
    case "downloading":
      return t("settings.application.updates.status.downloading", { version });
    case "ready":
      return t("settings.application.updates.status.ready", { version });
    default:
      return null;
  }
}

function UpdatesSection({ hook }: { hook: Hook }) {
  const { t, i18n } = useTranslation();
  const { status, check, runAction } = useUpdateRelay();
  const message = updateMessage(status, t);
  const isError = status?.status === "error";
  useEffect(() => {
    if (!message) return;
    workspaceNotices.show("update", {
      content: { type: "message", message },
      tone: isError ? "error" : "default",
      action: isError
        ? {
            label: t("updateRequired.download", { domain: websiteDomain }),
            onClick: () => {
              workspaceNotices.hide("update");
              openExternalUrl(websiteUrl).catch((error: unknown) => console.error("Could not open the Tolvek download page", error));
            },
          }
        : undefined,
    });
    // The notice follows the message, the error state and the language.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [message, isError, i18n.language]);
  const busy = status?.status === "checking" || status?.status === "downloading";
  const acts = status?.status === "available" || status?.status === "ready" || status?.status === "error";
  return (
    <SettingsSection title={t("about.updates")}>
      <SettingsRow title={t("settings.application.updates.automatic.title")}>
        <SettingsToggle
          checked={hook.settings.application.automaticallyDownloadUpdates === true}
          label={t("settings.application.updates.automatic.label")}
          onChange={(checked) => setApplication(hook, "automaticallyDownloadUpdates", checked)}
        />
      </SettingsRow>
      <SettingsRow title={t("settings.application.updates.check.title")}>
        <div className="settings-update-check">
          <AppButton disabled={busy} onClick={acts ? runAction : check}>
            {updateButtonText(status, t)}
          </AppButton>
        </div>
      </SettingsRow>
    </SettingsSection>
  );
}

export function ApplicationPane({ hook, protection }: { hook: Hook; protection: CaptureProtection }) {
  const { t } = useTranslation();
  const [stealthDialog, setStealthDialog] = useState(false);
  const [resetDialog, setResetDialog] = useState(false);
  const { settings } = hook;
  const languages = [
    { value: "auto", label: t("settings.application.language.auto", { language: languageDisplayName(getSystemLanguage()) }) },
    ...supportedLanguages.map((language) => ({ value: language.code, label: language.name })),
  ];
  return (
    <div className="settings-pane settings-application-pane">
      <SettingsSection title={t("settings.application.title")}>
        <SettingsRow title={t("settings.application.appearance.title")}>
          <SegmentedControl
            label={t("settings.application.appearance.label")}
            value={String(settings.application.theme ?? "system")}
            options={(["system", "light", "dark"] as const).map((value) => ({
              value,
              label: t(`settings.application.appearance.${value}`),
            }))}
            onChange={(value) => setApplication(hook, "theme", value)}
          />
        </SettingsRow>
        <SettingsRow title={t("settings.application.language.title")}>
          <AppSelect
            className="settings-language-select"
            ariaLabel={t("settings.application.language.label")}
            options={languages}
            value={String(settings.application.language ?? "auto")}
            onValueChange={(value) => setApplication(hook, "language", value)}
          />
        </SettingsRow>
        <LaunchAtLoginRow />
      </SettingsSection>
      <SettingsSection title={t("settings.application.stealthMode.title")}>
        <SettingsRow
          className="settings-stealth-row"
          title={t("settings.application.stealthMode.label")}
          // The video-call set-up only helps where windows can be kept out of captures.
          hint={protection.contentProtected ? <StealthSharingHint /> : undefined}
          description={t(stealthDescriptionKey(protection))}
        >
          <SettingsToggle
            checked={settings.application.stealthMode === true}
            label={t("settings.application.stealthMode.label")}
            onChange={(checked) => {
              if (checked) setApplication(hook, "stealthMode", true);
              else setStealthDialog(true);
            }}
          />
        </SettingsRow>
      </SettingsSection>
      <PermissionsSection />
      <UpdatesSection hook={hook} />
      <SettingsSection title={t("settings.application.crashReports.title")}>
        <SettingsRow title={t("settings.application.crashReports.label")} description={t("settings.application.crashReports.description")}>
          <SettingsToggle
            checked={settings.application.nativeCrashUpload !== false}
            label={t("settings.application.crashReports.label")}
            onChange={(checked) => setApplication(hook, "nativeCrashUpload", checked)}
          />
        </SettingsRow>
      </SettingsSection>
      <section className="settings-reset-panel">
        <div className="settings-reset-copy">
          <strong>{t("settings.application.reset.title")}</strong>
          <p>{t("settings.application.reset.description")}</p>
        </div>
        <AppButton onClick={() => setResetDialog(true)}>{t("settings.application.reset.button")}</AppButton>
      </section>
      {stealthDialog && (
        <StealthDisableDialog
          contentProtected={protection.contentProtected}
          onConfirm={() => {
            setStealthDialog(false);
            setApplication(hook, "stealthMode", false);
          }}
          onCancel={() => setStealthDialog(false)}
        />
      )}
      {resetDialog && (
        <ConfirmDialog
          analyticsId="settings_reset"
          title={t("settings.resetDialog.title")}
          description={t("settings.resetDialog.description")}
          confirmLabel={t("settings.resetDialog.confirm")}
          cancelLabel={t("common.cancel")}
          onConfirm={() => {
            setResetDialog(false);
            hook.resetSettings().catch((error: unknown) => console.error("Could not reset Tolvek settings", error));
          }}
          onCancel={() => setResetDialog(false)}
        />
      )}
    </div>
  );
}
