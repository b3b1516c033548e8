// The Settings window: the account, App, Shortcuts and About tabs (and Debug in builds with debug
// support). Every change shows at once in every window and is saved through the settings hook;
// closing the window saves what is pending first.
import { AppWindow, Bug, Command, Info, UserRound } from "lucide-react";
import { useEffect, useMemo, useState, type ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { bridge } from "../../bridge/api";
import { useAppStatus } from "../../components/useAppStatus";
import { invokeCommand } from "../../bridge/invoke";
import { getPlatform } from "../../bridge/platform";
import { waitUntilShown } from "../../bridge/present";
import { usePresentWindow } from "../../components/usePresentWindow";
import { AppButton } from "../../components/AppButton";
import { useViewedEvent } from "../../components/analytics-hooks";
import { bridgeSettingsDeps, useSettingsState } from "../../settings/useSettingsState";
import type { SettingsDeps } from "../../settings/controller";
import { takeOrInvoke } from "../../entry/read-ahead";
import { AccountSettings } from "../../account/AccountSettings";
import { useAccount } from "../../account/useAccount";
import { WorkspaceNoticeHost } from "../../workspace/NoticeHost";
import { workspaceNotices } from "../../workspace/notices";
import { AboutContent, AboutFooter, useWindowTitle } from "../about/about-parts";
import { ApplicationPane, type CaptureProtection } from "./ApplicationPane";
import { AiRoutingPanel } from "./ai-routing/AiRoutingPanel";
import { OwnKeyPanel } from "./ai-routing/OwnKeyPanel";
import { SegmentedControl, SettingsRow, SettingsSection } from "./blocks";
import { ShortcutsPane } from "./ShortcutsPane";
import { useSettingsCloseGuard } from "./useSettingsCloseGuard";
import "../about/about.css";
import "./settings.css";
import type { TranslationKey } from "../../i18n/keys";
import type { AppStatus, DebugStatus } from "../../records/application";

type TabValue = "account" | "application" | "shortcuts" | "about" | "debug";

const settingsTabs: { value: TabValue; Icon: ComponentType<{ size?: number; strokeWidth?: number; "aria-hidden"?: boolean }>; label: TranslationKey; iconOnly?: boolean }[] = [
  { value: "account", Icon: UserRound, label: "account.title" },
  { value: "application", Icon: AppWindow, label: "settings.tabs.application" },
  { value: "shortcuts", Icon: Command, label: "settings.tabs.shortcuts" },
  { value: "about", Icon: Info, label: "settings.tabs.about" },
  { value: "debug", Icon: Bug, label: "settings.tabs.debug", iconOnly: true },
];

// The settings as the document read them at its start (see entry/read-ahead), then as usual.
function readAheadSettingsDeps(): SettingsDeps {
  const deps = bridgeSettingsDeps();
  const invoke: SettingsDeps["invoke"] = (name, ...params) =>
    name === "load_settings_state" ? takeOrInvoke("load_settings_state") : deps.invoke(name, ...params);
  return { ...deps, invoke: invoke as SettingsDeps["invoke"] };
}

// How other programs' captures see Tolvek's windows. Unreadable, it counts as unprotected: the
// Stealth texts then promise nothing.
const unreadableStatus: AppStatus = { platform: "unknown", contentProtected: false, focusable: false, windowsBackdrop: false, captureShowsBlankWindow: false };

const readAheadAppStatus = () => takeOrInvoke("app_status");

function useCaptureProtection(): CaptureProtection | null {
  const status = useAppStatus(unreadableStatus, readAheadAppStatus);
  return useMemo(
    () => status && { contentProtected: status.contentProtected === true, captureShowsBlankWindow: status.captureShowsBlankWindow === true },
    [status],
  );
}

function usePlatformName(): string {
  const [platform, setPlatform] = useState("unknown");
  useEffect(() => {
    let live = true;
    void getPlatform().then((value) => live && setPlatform(value));
    return () => {
      live = false;
    };
  }, []);
  return platform;
}

// The backend is named in the interface language, never by its identifier.
const backendNames = { local: "debugBackend.local", production: "debugBackend.production" } as const satisfies Record<DebugStatus["selected"], TranslationKey>;

function DebugPane({ status }: { status: DebugStatus }) {
  const { t } = useTranslation();
  const [resetBusy, setResetBusy] = useState(false);
  const [resetError, setResetError] = useState<string | null>(null);
  const [switchBusy, setSwitchBusy] = useState(false);
  const [switchError, setSwitchError] = useState<string | null>(null);
  return (
    <div className="settings-pane settings-debug-pane">
      <SettingsSection title={t("onboarding.debugTitle")} description={t("onboarding.debugDescription")}>
        <SettingsRow title={t("onboarding.debugReset")} description={t("onboarding.debugResetHint")}>
          <AppButton
            disabled={resetBusy}
            onClick={() => {
              setResetBusy(true);
              setResetError(null);
              invokeCommand("debug_reset_onboarding").catch((error: unknown) => {
                setResetError(String(error));
                setResetBusy(false);
              });
            }}
          >
            {resetBusy ? t("common.loading") : t("onboarding.debugAction")}
          </AppButton>
        </SettingsRow>
        {resetError && (
          <p className="settings-helper-text" role="alert">
            {resetError}
          </p>
        )}
      </SettingsSection>
      <SettingsSection title={t("debugBackend.title")} description={t("debugBackend.description")}>
        <SettingsRow title={t("debugBackend.current", { backend: t(backendNames[status.selected]) })} description={status.local_available ? undefined : t("debugBackend.setup")}>
          <SegmentedControl
            label={t("debugBackend.title")}
            value={status.selected}
            disabled={switchBusy}
            options={[
              { value: "local", label: t("debugBackend.local"), disabled: !status.local_available },
              { value: "production", label: t("debugBackend.production") },
            ]}
            onChange={(backend) => {
              if (backend !== "local" && backend !== "production") return;
              setSwitchBusy(true);
              setSwitchError(null);
              invokeCommand("debug_backend_switch", { backend }).catch((error: unknown) => {
                setSwitchError(String(error));
                setSwitchBusy(false);
              });
            }}
          />
        </SettingsRow>
        {switchError && (
          <p className="settings-helper-text" role="alert">
            {switchError}
          </p>
        )}
      </SettingsSection>
      <OwnKeyPanel />
      <AiRoutingPanel />
    </div>
  );
}

export function SettingsApp() {
  const { t } = useTranslation();
  const [query] = useState(() => new URLSearchParams(window.location.search));
  const customTitlebar = query.get("customTitlebar") === "1";
  const nativeGlass = query.get("nativeGlass") === "1";
  const [activeTab, setActiveTab] = useState<TabValue>(query.get("tab") === "account" ? "account" : "application");
  const [debugStatus, setDebugStatus] = useState<DebugStatus | null>(null);
  const [accountGraceOver, setAccountGraceOver] = useState(false);
  const [settingsDeps] = useState(readAheadSettingsDeps);
  const hook = useSettingsState({}, settingsDeps);
  const account = useAccount();
  const protection = useCaptureProtection();
  const platform = usePlatformName();
  useWindowTitle(t("settings.title"));
  const requestClose = useSettingsCloseGuard({
    flushSettings: hook.flushSettings,
    discardPendingSettings: hook.discardPendingSettings,
    translate: t,
    notices: workspaceNotices,
  });

  useEffect(() => {
    let live = true;
    takeOrInvoke("debug_backend_status").then(
      (status) => live && setDebugStatus(status && typeof status === "object" ? status : null),
      (error: unknown) => console.error("Could not read debug availability", error),
    );
    const grace = setTimeout(() => setAccountGraceOver(true), 600);
    let unlisten: (() => void) | undefined;
    bridge()
      .listen("settings-account-requested", () => setActiveTab("account"))
      .then((remove) => (live ? (unlisten = remove) : remove()))
      .catch(() => undefined);
    return () => {
      live = false;
      clearTimeout(grace);
      unlisten?.();
    };
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (document.querySelector('[role="dialog"], [role="alertdialog"]')) return;
      event.preventDefault();
      requestClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [requestClose]);

  // A window made ahead is viewed only once a request shows it.
  const [shown, setShown] = useState(() => document.visibilityState !== "hidden");
  useEffect(() => {
    let live = true;
    if (!shown) void waitUntilShown().then(() => live && setShown(true));
    return () => {
      live = false;
    };
  }, [shown]);
  useViewedEvent("settings_viewed", shown ? activeTab : null, { tab: activeTab });
  const ready = hook.isLoaded && protection !== null;
  // The Account tab's screens load with the account hook: a window opened on that tab waits for it,
  // for the grace period at most, rather than show its loading state first. Other tabs do not need it.
  const accountSettled = activeTab !== "account" || accountGraceOver || !account.loading;
  usePresentWindow(ready && accountSettled, "auxiliary");

  const tabs = settingsTabs.filter((tab) => tab.value !== "debug" || debugStatus !== null);
  const classes = ["settings-window", customTitlebar ? "has-custom-titlebar" : "", nativeGlass ? "has-native-glass" : ""].filter(Boolean);
  return (
    <main className={classes.join(" ")}>
      {customTitlebar && (
        <header className="settings-native-titlebar" data-tolvek-drag-region="">
          {t("settings.title")}
        </header>
      )}
      <header className="settings-toolbar">
        <div className="settings-tabs" role="tablist" aria-label={t("settings.tabsLabel")}>
          {tabs.map((tab) => {
            const label = t(tab.label);
            const active = tab.value === activeTab;
            return (
              <button
                key={tab.value}
                type="button"
                role="tab"
                id={`settings-tab-${tab.value}`}
                aria-selected={active}
                aria-controls={`settings-panel-${tab.value}`}
                aria-label={label}
                title={label}
                data-active={active ? "" : undefined}
                className={tab.iconOnly ? "is-icon-only" : undefined}
                onClick={() => setActiveTab(tab.value)}
              >
                <tab.Icon size={16} strokeWidth={2.1} aria-hidden={true} />
                {!tab.iconOnly && <span className="settings-tab-label">{label}</span>}
              </button>
            );
          })}
        </div>
      </header>
      <div className="settings-scroll-region">
        {hook.saveError && (
          <p className="settings-helper-text" role="alert">
            {hook.saveError}
          </p>
        )}
        {!ready ? (
          <div className="settings-loading" aria-label={t("settings.loading")} role="status">
            <span />
            <span />
            <span />
          </div>
        ) : (
          tabs.map((tab) => {
            const shown = tab.value === activeTab;
            // The account panel stays mounted; the others exist only while shown.
            if (!shown && tab.value !== "account") return null;
            return (
              <div
                key={tab.value}
                role="tabpanel"
                id={`settings-panel-${tab.value}`}
                aria-labelledby={`settings-tab-${tab.value}`}
                hidden={!shown}
              >
                {tab.value === "account" && <AccountSettings session={account} />}
                {tab.value === "application" && protection && <ApplicationPane hook={hook} protection={protection} />}
                {tab.value === "shortcuts" && <ShortcutsPane hook={hook} platform={platform} />}
                {tab.value === "about" && (
                  <div className="settings-pane settings-about-pane">
                    <AboutContent />
                    <AboutFooter showSupport />
                  </div>
                )}
                {tab.value === "debug" && debugStatus && <DebugPane status={debugStatus} />}
              </div>
            );
          })
        )}
      </div>
      <WorkspaceNoticeHost
        inline
        captureShowsBlankWindow={protection?.captureShowsBlankWindow === true}
        contentProtected={protection?.contentProtected === true}
      />
    </main>
  );
}
