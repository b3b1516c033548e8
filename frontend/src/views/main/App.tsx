// The workspace window: its frame (sidebars, toolbar, launcher and footer) around the session.
import { AudioLines, Fullscreen, PanelLeft, PanelRight, Plus, ScanText } from "lucide-react";
import { useEffect, useState, type CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import { getPlatform } from "../../bridge/platform";
import { usePresentWindow } from "../../bridge/present";
import { AppTooltip } from "../../components/menus";
import { StealthGlow } from "../../components/StealthGlow";
import { useSettingsState } from "../../settings/useSettingsState";
import "./workspace.css";
import "./workspace-parts.css";


// The three ways to start, in the launcher's order: classes, icon and the texts' key stem.
const launcherActions = [
  { kind: "is-select", icon: "is-selection", Icon: ScanText, text: "area" },
  { kind: "is-capture", icon: "is-window", Icon: Fullscreen, text: "screen" },
  { kind: "is-listen", icon: "is-listen", Icon: AudioLines, text: "listen" },
] as const;

function usePlatform(): string {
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

export function App() {
  const { t } = useTranslation();
  const platform = usePlatform();
  const { settings, isLoaded, updateSettings } = useSettingsState({ dropRepeatedlyRefused: true });
  usePresentWindow(true, "workspace");
  const sidebarOpen = settings.prompter.workspaceSidebarOpen === true;
  const contextOpen = settings.prompter.workspaceContextSidebarOpen === true;
  const sidebarWidth = Number(settings.prompter.workspaceSidebarWidth) || 256;
  const contextWidth = Number(settings.prompter.workspaceContextWidth) || 304;
  const stageStyle = {
    "--workspace-context-width": `${contextWidth}px`,
    "--workspace-sidebar-reserved-width": sidebarOpen ? `${sidebarWidth}px` : "0px",
  } as CSSProperties;
  const toggle = (field: "workspaceSidebarOpen" | "workspaceContextSidebarOpen") =>
    updateSettings((current) => ({ ...current, prompter: { ...current.prompter, [field]: !current.prompter[field] } }));

  return (
    <div
      className="prompter-stage placement-stage-free"
      data-platform={platform}
      data-stealth={settings.application.stealthMode === true ? "" : undefined}
      aria-label={t("prompter.stageLabel", { platform })}
      style={stageStyle}
    >
      <div className="prompter-shell placement-free is-expanded" data-loaded={isLoaded ? "true" : "false"}>
        <div className="shelf-surface" />
        <div className="shelf-content">
          <aside
            className={["workspace-sidebar", sidebarOpen ? "is-open" : ""].filter(Boolean).join(" ")}
            style={{ "--workspace-sidebar-width": `${sidebarWidth}px` } as CSSProperties}
            aria-hidden={!sidebarOpen}
          >
            <div className="workspace-sidebar-titlebar" data-tolvek-drag-region="">
              <div className="workspace-brand">
                <span className="workspace-brand-icon" aria-hidden="true" />
                <span className="workspace-brand-name">Tolvek</span>
              </div>
            </div>
            <button type="button" className="workspace-sidebar-new-session">
              <Plus size={16} aria-hidden="true" />
              <span>{t("prompter.menu.createNote")}</span>
            </button>
            <nav className="workspace-session-list" aria-label={t("common.sessions")}>
              <div className="workspace-tree-header">
                <h2>{t("common.sessions")}</h2>
              </div>
              <p className="workspace-session-empty">{t("history.emptyTitle")}</p>
            </nav>
          </aside>
          <section className="prompter-primary">
            <header
              className={["workspace-toolbar", sidebarOpen ? "has-sidebar-open" : ""].filter(Boolean).join(" ")}
              data-tolvek-drag-region=""
            >
              <div className="workspace-toolbar-context">
                <AppTooltip label={t("common.sessions")}>
                  <button
                    type="button"
                    className="workspace-round-control workspace-toolbar-panel-toggle is-leading"
                    aria-label={t("common.sessions")}
                    aria-pressed={sidebarOpen}
                    onClick={() => toggle("workspaceSidebarOpen")}
                  >
                    <PanelLeft size={16} aria-hidden="true" />
                  </button>
                </AppTooltip>
                <h1 className="workspace-toolbar-title">{t("prompter.emptyHistory.noteTitle")}</h1>
              </div>
              <div className="workspace-toolbar-global">
                <AppTooltip label={t("projects.context.title")}>
                  <button
                    type="button"
                    className="workspace-round-control workspace-toolbar-panel-toggle is-trailing"
                    aria-label={t("projects.context.title")}
                    aria-pressed={contextOpen}
                    onClick={() => toggle("workspaceContextSidebarOpen")}
                  >
                    <PanelRight size={16} aria-hidden="true" />
                  </button>
                </AppTooltip>
              </div>
            </header>
            <div className="workspace-launcher">
              <div className="workspace-launcher-copy">
                <p>{t("prompter.emptyHistory.noteText")}</p>
              </div>
              <div className="workspace-launcher-actions">
                {launcherActions.map((action) => (
                  <button key={action.kind} type="button" className={`workspace-launcher-action ${action.kind}`}>
                    <span className={`workspace-launcher-action-icon ${action.icon}`}>
                      <action.Icon size={18} aria-hidden="true" />
                    </span>
                    <span className="workspace-launcher-action-copy">
                      <strong>{t(`prompter.emptyHistory.${action.text}Title`)}</strong>
                      <span>{t(`prompter.emptyHistory.${action.text}Description`)}</span>
                    </span>
                  </button>
                ))}
              </div>
            </div>
          </section>
          <aside
            className={["workspace-context-sidebar", contextOpen ? "is-open" : ""].filter(Boolean).join(" ")}
            aria-hidden={!contextOpen}
          >
            <header className="workspace-context-sidebar-header" data-tolvek-drag-region="">
              <h2>{t("projects.context.title")}</h2>
            </header>
            <div className="workspace-context-sidebar-body">
              <p className="context-hint">{t("prompter.emptyHistory.contextHint")}</p>
            </div>
          </aside>
          <footer className="workspace-footer">
            <div className="workspace-footer-modes">
              <button type="button" className="workspace-footer-mode is-select">
                <span className="workspace-footer-mode-icon">
                  <ScanText size={14} aria-hidden="true" />
                </span>
                {t("prompter.chrome.aiBadge")}
              </button>
              <button type="button" className="workspace-footer-mode is-capture">
                <span className="workspace-footer-mode-icon">
                  <Fullscreen size={14} aria-hidden="true" />
                </span>
                {t("prompter.chrome.screenBadge")}
              </button>
              <button type="button" className="workspace-footer-mode is-listen">
                <span className="workspace-footer-mode-icon">
                  <AudioLines size={14} aria-hidden="true" />
                </span>
                {t("prompter.voice.listenBadge")}
              </button>
            </div>
          </footer>
        </div>
        <StealthGlow active={settings.application.stealthMode === true} />
      </div>
    </div>
  );
}
