// The signed-in workspace: sessions sidebar, primary column with toolbar and note (or the launcher),
// context sidebar and footer, with the window's notices on top.
import {
  AudioLines,
  Ellipsis,
  Fullscreen,
  PanelLeft,
  PanelRight,
  Pin,
  PinOff,
  Power,
  ScanText,
  Settings as SettingsIcon,
} from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { invokeCommand } from "../../bridge/invoke";
import { AppMenu, AppTooltip, type MenuEntry } from "../../components/menus";
import { StealthGlow } from "../../components/StealthGlow";
import { trackEvent } from "../../diagnostics/analytics";
import type { SettingsState } from "../../settings/model";
import type { StoredSession } from "../../sessions/model";
import { useSessionsState } from "../../sessions/useSessionsState";
import { formatShortcut, shortcutKeyCaps } from "../../shortcuts/accelerators";
import { showWorkspaceError } from "../../workspace/errors";
import { paneModes } from "../../workspace/layout";
import { WorkspaceNoticeHost } from "../../workspace/NoticeHost";
import { workspaceNotices } from "../../workspace/notices";
import {
  contextsToDiscard,
  displayTitle,
  newContextId,
  nextMultiSelection,
  readSessionContextId,
  sessionContextKey,
  visibleSessions,
  type MultiSelection,
} from "../../workspace/session-list";
import { scheduleMathRendererPreload } from "../../answers/math-loader";
import { AccountAvatar } from "../../account/AccountAvatar";
import { AccountDialogHost } from "../../account/AccountDialogHost";
import type { AccountRecord } from "../../account/model";
import { usePermissionGate } from "../../onboarding/usePermissionGate";
import { ContextSidebarContent } from "../../context/ContextSidebarContent";
import { cloneProjectContext } from "../../context/flush";
import { NoteView } from "./NoteView";
import { PendingCapture } from "./CapturePreview";
import { useCaptureShortcuts } from "./useCaptureShortcuts";
import { useRegeneration } from "./useRegeneration";
import { useWorkspaceCapture } from "./useWorkspaceCapture";
import { DeleteSessionsDialog, RenameSessionDialog } from "./SessionDialogs";
import { SessionSidebar } from "./SessionSidebar";
import { useResizableWidth } from "./useResizableWidth";
import { useWorkspaceGeometry, type AutoCollapseMarks } from "./useWorkspaceGeometry";

export interface WorkspaceProps {
  platform: string;
  windowsBackdrop: boolean;
  captureShowsBlankWindow: boolean;
  userId: string | null;
  email: string | null;
  account?: AccountRecord | null;
  // First-time setup was deferred: captures ask for a missing permission first.
  setupDeferred?: boolean;
  onSetupComplete?: () => Promise<void>;
  contextHintAttention?: boolean;
  onContextHintAttentionDone?: () => void;
  settings: SettingsState;
  updateSettings: (updater: (current: SettingsState) => SettingsState) => void;
}

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

function useSessionContextId() {
  const [contextId, setContextId] = useState(() => readSessionContextId(storage()));
  const activateContext = useCallback((id: string) => {
    try {
      storage()?.setItem(sessionContextKey, id);
    } catch {
      // Kept for this page's life only.
    }
    setContextId(id);
  }, []);
  return { contextId, activateContext };
}

function PanelToggle(props: { edge: "leading" | "trailing"; className: string; label: string; collapsed: boolean; onToggle: () => void; icon: ReactNode }) {
  const classes = ["workspace-toolbar-panel-toggle", `is-${props.edge}`, props.collapsed ? "is-collapsed" : ""].filter(Boolean);
  return (
    <span className={classes.join(" ")} aria-hidden={props.collapsed ? true : undefined} inert={props.collapsed}>
      <AppTooltip label={props.label}>
        <button
          type="button"
          className={`workspace-round-control ${props.className}`}
          aria-pressed={false}
          aria-label={props.label}
          tabIndex={props.collapsed ? -1 : 0}
          onClick={props.onToggle}
        >
          {props.icon}
        </button>
      </AppTooltip>
    </span>
  );
}

function LauncherShortcut({ accelerator, platform }: { accelerator: unknown; platform: string }) {
  const { t } = useTranslation();
  if (typeof accelerator !== "string" || !accelerator) return null;
  const space = t("settings.shortcuts.space");
  return (
    <span className="workspace-launcher-shortcut" aria-label={formatShortcut(accelerator, "", space, platform)}>
      {shortcutKeyCaps(accelerator, space, platform).map((cap, index) => (
        <kbd key={index}>{cap}</kbd>
      ))}
    </span>
  );
}

const launcherTiles = [
  { kind: "is-listen workspace-launcher-listen", icon: "is-listen", Icon: AudioLines, text: "listen", shortcut: "voiceAssistant" },
  { kind: "is-capture", icon: "is-window", Icon: Fullscreen, text: "screen", shortcut: "autopilotScreenCapture" },
  { kind: "is-select", icon: "is-selection", Icon: ScanText, text: "area", shortcut: "autopilotCapture" },
] as const;

function WorkspaceLauncher(props: {
  settings: SettingsState;
  platform: string;
  pulse: number;
  busy: boolean;
  onStart: (tile: "listen" | "screen" | "area") => void;
}) {
  const { settings, platform, pulse } = props;
  const { t } = useTranslation();
  const group = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (pulse === 0 || !group.current?.animate) return;
    if (window.matchMedia?.("(prefers-reduced-motion: reduce)").matches) return;
    group.current.animate([{ opacity: 1 }, { opacity: 0.4 }, { opacity: 1 }], { duration: 320, easing: "ease-in-out" });
  }, [pulse]);
  return (
    <section className="workspace-launcher">
      <div className="workspace-launcher-copy">
        <p>{t("prompter.emptyHistory.noteText")}</p>
      </div>
      <div className="workspace-launcher-actions" ref={group}>
        {launcherTiles.map((tile) => (
          <div key={tile.kind} className={`workspace-launcher-action ${tile.kind}`}>
            <button
              type="button"
              className={tile.text === "listen" ? "workspace-launcher-listen-main" : "workspace-launcher-action-main"}
              disabled={tile.text !== "listen" && props.busy}
              onClick={() => props.onStart(tile.text)}
            >
              <span className={`workspace-launcher-action-icon ${tile.icon}`}>
                <tile.Icon size={18} aria-hidden="true" />
              </span>
              <span className="workspace-launcher-action-copy">
                <strong>{t(`prompter.emptyHistory.${tile.text}Title`)}</strong>
                <span>{t(`prompter.emptyHistory.${tile.text}Description`)}</span>
              </span>
            </button>
            <LauncherShortcut accelerator={settings.shortcuts[tile.shortcut]} platform={platform} />
          </div>
        ))}
      </div>
    </section>
  );
}

function AccountMenu(props: { email: string | null; account: AccountRecord | null; open: boolean; pinned: boolean; onSettings: () => void; onPin: () => void; onQuit: () => void }) {
  const { t } = useTranslation();
  const name = props.email || t("account.title");
  const entries: MenuEntry[] = [
    { id: "settings", label: t("prompter.menu.settings"), icon: <SettingsIcon size={14} aria-hidden="true" />, onSelect: props.onSettings },
    { id: "workspace-separator-1", type: "separator" },
    {
      id: "pin-tolvek",
      label: props.pinned ? t("prompter.menu.unpin") : t("prompter.menu.pinTolvek"),
      icon: props.pinned ? <PinOff size={14} aria-hidden="true" /> : <Pin size={14} aria-hidden="true" />,
      onSelect: props.onPin,
    },
    { id: "account-separator", type: "separator" },
    { id: "quit", label: t("prompter.menu.quit"), icon: <Power size={14} aria-hidden="true" />, onSelect: props.onQuit },
  ];
  return (
    <AppMenu
      side="top"
      align="start"
      matchTriggerWidth
      entries={entries}
      trigger={
        <button type="button" className="workspace-account-trigger" aria-label={name} tabIndex={props.open ? 0 : -1}>
          {props.account ? (
            <AccountAvatar key={props.account.profile.user_id} profile={props.account.profile} size={24} />
          ) : (
            <span className="account-avatar" aria-hidden="true">
              {name.charAt(0).toUpperCase()}
            </span>
          )}
          <span className="workspace-account-email">{name}</span>
        </button>
      }
    />
  );
}

type DialogState = { kind: "rename"; id: string } | { kind: "delete"; ids: string[] } | null;

export function Workspace(props: WorkspaceProps) {
  const { t } = useTranslation();
  const { settings, updateSettings, platform } = props;
  const sessions = useSessionsState();
  const { contextId, activateContext } = useSessionContextId();
  const [shownId, setShownId] = useState<string | null>(null);
  const [multi, setMulti] = useState<MultiSelection | null>(null);
  const [dialog, setDialog] = useState<DialogState>(null);
  const [pulse, setPulse] = useState(0);
  const creating = useRef(false);
  const marks = useRef<AutoCollapseMarks>({ sidebar: false, context: false });
  const { fullscreen } = useWorkspaceGeometry({ settings, updateSettings, platform, marks });

  const visible = useMemo(() => visibleSessions(sessions.state.sessions, props.userId), [sessions.state.sessions, props.userId]);
  const visibleRef = useRef(visible);
  visibleRef.current = visible;
  const current: StoredSession | undefined = visible.find((session) => session.id === shownId);
  const noSetup = useCallback(async () => undefined, []);
  const gate = usePermissionGate(props.setupDeferred === true, props.onSetupComplete ?? noSetup);
  const capture = useWorkspaceCapture({ sessions, current, contextId, userId: props.userId, show: setShownId, t, gate });
  const regeneration = useRegeneration({ sessions, userId: props.userId, captureBusy: capture.busy, cloudConfigured: capture.state.cloudConfigured, t });
  useCaptureShortcuts(settings, { area: () => capture.startAreaCapture(), screen: () => capture.startScreenCapture() });
  const pending = capture.pendingKind
    ? {
        kind: capture.pendingKind,
        text: capture.state.questionPreview,
        tasks: capture.state.previewTasks,
        status: capture.state.phase === "thinking" ? (capture.state.waitingForSlot ? ("waiting" as const) : ("analyzing" as const)) : null,
      }
    : null;
  const launcherShown = !current;
  // Formulas render without a wait once the workspace is up.
  useEffect(() => scheduleMathRendererPreload(), []);

  // The session the core had selected is shown once the sessions have loaded.
  const initialShown = useRef(false);
  useEffect(() => {
    if (initialShown.current || !sessions.isLoaded) return;
    initialShown.current = true;
    const active = sessions.state.activeSessionId;
    if (active && visible.some((session) => session.id === active)) setShownId(active);
  }, [sessions.isLoaded, sessions.state.activeSessionId, visible]);

  // Each new sessions error is shown once.
  const shownError = useRef<string | null>(null);
  useEffect(() => {
    if (sessions.error && sessions.error !== shownError.current) {
      showWorkspaceError(sessions.error, t("prompter.autopilot.errorBody"), t);
    }
    shownError.current = sessions.error;
  }, [sessions.error, t]);

  // The context hint's attention animation plays once after the setup was finished.
  const attention = props.contextHintAttention === true;
  const attentionDone = props.onContextHintAttentionDone;
  useEffect(() => {
    if (!attention) return;
    const timer = setTimeout(() => attentionDone?.(), 2400);
    return () => clearTimeout(timer);
  }, [attention, attentionDone]);

  const sidebarOpen = settings.prompter.workspaceSidebarOpen === true;
  const contextOpen = settings.prompter.workspaceContextSidebarOpen === true;
  const sidebarWidth = Number(settings.prompter.workspaceSidebarWidth) || 256;
  const contextWidth = Number(settings.prompter.workspaceContextWidth) || 304;
  const windowWidth = Number(settings.prompter.workspaceWidth) || 1168;
  const modes = paneModes({ windowWidth, sidebarWidth, contextWidth, sidebarOpen, contextOpen });
  const contextResize = useResizableWidth({
    value: contextWidth,
    min: 264,
    max: 420,
    defaultValue: 304,
    edge: "left",
    onCommit: (width) => setPrompter("workspaceContextWidth", width),
  });
  const transparency = Number(settings.focusMode.transparency ?? 30);

  const setPrompter = (field: string, value: number | boolean) =>
    updateSettings((s) => (s.prompter[field] === value ? s : { ...s, prompter: { ...s.prompter, [field]: value } }));
  const toggleSidebar = () => {
    trackEvent("workspace_action", { action: "sidebar_toggle" });
    marks.current = { ...marks.current, sidebar: false };
    updateSettings((s) => ({ ...s, prompter: { ...s.prompter, workspaceSidebarOpen: s.prompter.workspaceSidebarOpen !== true } }));
  };
  const toggleContext = () => {
    trackEvent("workspace_action", { action: "context_toggle" });
    marks.current = { ...marks.current, context: false };
    updateSettings((s) => ({
      ...s,
      prompter: { ...s.prompter, workspaceContextSidebarOpen: s.prompter.workspaceContextSidebarOpen !== true },
    }));
  };

  const select = (id: string, click: { shift: boolean; toggle: boolean }) => {
    const order = visibleRef.current.map((session) => session.id);
    const nextMulti = nextMultiSelection(order, multi, { id, ...click }, shownId, sessions.state.activeSessionId);
    setMulti(nextMulti);
    trackEvent("workspace_action", { action: "select_session" });
    sessions.mutateSessions({ type: "selectSession", sessionId: id });
    setShownId(id);
  };

  const createSession = async () => {
    if (creating.current) return;
    if (launcherShown) {
      setPulse((value) => value + 1);
      return;
    }
    creating.current = true;
    capture.disengage();
    trackEvent("workspace_action", { action: "new_session" });
    setMulti(null);
    setDialog(null);
    const source = current?.contextId ?? contextId;
    const target = newContextId();
    setShownId(null);
    try {
      await cloneProjectContext(source, target);
      activateContext(target);
      if (!visibleRef.current.some((session) => session.contextId === source)) {
        invokeCommand("project_context_discard", { projectIds: [source] }).catch((error: unknown) =>
          console.error("Could not discard the replaced session context", error),
        );
      }
    } catch (error) {
      activateContext(target);
      showWorkspaceError(error, t("prompter.autopilot.errorBody"), t);
      console.error("Could not preserve the context for a new session", error);
    } finally {
      creating.current = false;
    }
  };

  const rename = (id: string, title: string) =>
    sessions.mutateSessions({ type: "renameSession", sessionId: id, title, updatedAt: new Date().toISOString() });

  const openDelete = (id: string) => {
    const ids = multi?.ids.has(id) ? visible.filter((s) => multi.ids.has(s.id)).map((s) => s.id) : [id];
    setDialog({ kind: "delete", ids });
  };

  const confirmDelete = async (ids: string[]) => {
    const list = visibleRef.current;
    const deleted = list.filter((session) => ids.includes(session.id));
    const position = list.findIndex((session) => ids.includes(session.id));
    const remaining = list.filter((session) => !ids.includes(session.id));
    const discard = contextsToDiscard(deleted, remaining, contextId);
    await sessions.deleteSessions(ids);
    if (discard.length > 0) {
      invokeCommand("project_context_discard", { projectIds: discard }).catch((error: unknown) =>
        console.error("Could not discard deleted session contexts", error),
      );
    }
    if (shownId && ids.includes(shownId)) {
      setShownId(remaining.length === 0 ? null : remaining[Math.min(position, remaining.length - 1)].id);
    }
    setMulti(null);
  };

  const editNote = (text: string) => {
    if (!current || current.readOnly) return;
    sessions.mutateSessions({ type: "updateSession", session: { ...current, text, updatedAt: new Date().toISOString() } });
  };

  // Session keys while the list is open and nothing else takes the key.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!sidebarOpen || dialog) return;
      const target = event.target as HTMLElement | null;
      if (target?.closest("input, textarea, [contenteditable=''], [contenteditable='true']")) return;
      if (event.key === "Escape" && multi) {
        event.preventDefault();
        setMulti(null);
      } else if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "a" && visible.length > 0) {
        event.preventDefault();
        const anchor = multi?.anchor ?? shownId ?? sessions.state.activeSessionId ?? visible[0].id;
        setMulti({ ids: new Set(visible.map((s) => s.id)), anchor });
      } else if ((event.key === "Backspace" || event.key === "Delete") && multi) {
        event.preventDefault();
        setDialog({ kind: "delete", ids: visible.filter((s) => multi.ids.has(s.id)).map((s) => s.id) });
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  });

  const openSettings = () => invokeCommand("open_settings_window").catch((error: unknown) => console.error("Could not open Settings", error));
  // The core asks every page to save what it still holds back before the program ends.
  const quit = () => invokeCommand("quit_app").catch((error: unknown) => console.error("Could not quit Tolvek", error));
  const togglePin = () =>
    invokeCommand("toggle_workspace_pin").then(
      (pinned) => {
        setPrompter("workspacePinned", pinned === true);
        workspaceNotices.show(pinned === true ? "pin" : "unpin");
      },
      (error: unknown) => console.error("Could not pin Tolvek", error),
    );

  const stageStyle = {
    "--focus-background-opacity": String(1 - transparency / 100),
    "--focus-background-blur": settings.focusMode.blur === true ? "blur(8px)" : "none",
    "--workspace-context-width": `${contextWidth}px`,
    "--workspace-sidebar-reserved-width": sidebarOpen ? `${sidebarWidth}px` : "0px",
  } as CSSProperties;
  const sidebarDocked = sidebarOpen && modes.sidebar === "docked";
  const contextDocked = contextOpen && modes.context === "docked";
  const title = launcherShown ? t("prompter.emptyHistory.noteTitle") : displayTitle(current?.title, t("projects.untitledNote"));
  const renameLabel = t("projects.contextMenu.rename");
  const dialogSession = dialog?.kind === "rename" ? visible.find((s) => s.id === dialog.id) : undefined;
  const showGlobalGroup = !launcherShown || !contextDocked;

  return (
    <main
      className="prompter-stage placement-stage-free"
      aria-label={t("prompter.stageLabel", { platform })}
      data-platform={platform}
      data-stealth={settings.application.stealthMode === true ? "" : undefined}
      data-windows-backdrop={props.windowsBackdrop ? "" : undefined}
      style={stageStyle}
    >
      <section className={["prompter-shell placement-free is-expanded", fullscreen ? "is-native-fullscreen" : ""].filter(Boolean).join(" ")}>
        <StealthGlow active={settings.application.stealthMode === true} />
        <div className="workspace-surface-stabilizer" aria-hidden="true" />
        <div className="shelf-surface" aria-hidden="true" />
        <div className="shelf-content">
          <SessionSidebar
            shownId={current?.id ?? null}
            open={sidebarOpen}
            overlay={modes.sidebar === "overlay"}
            width={sidebarWidth}
            multiSelection={multi}
            sessions={visible}
            onToggle={toggleSidebar}
            onCreate={() => void createSession()}
            onSelect={select}
            onRename={(id) => setDialog({ kind: "rename", id })}
            onDelete={openDelete}
            onReorder={(ids) => sessions.mutateSessions({ type: "reorderSessions", sessionIds: ids })}
            onWidthCommit={(width) => setPrompter("workspaceSidebarWidth", width)}
            footer={
              <AccountMenu
                email={props.email}
                account={props.account ?? null}
                open={sidebarOpen}
                pinned={settings.prompter.workspacePinned === true}
                onSettings={() => void openSettings()}
                onPin={() => void togglePin()}
                onQuit={() => void quit()}
              />
            }
          />
          <div className="prompter-primary" data-status-mode={capture.pendingKind === "screen" ? "capture" : "select"}>
            <header className={["workspace-toolbar", sidebarDocked ? "has-sidebar-open" : ""].filter(Boolean).join(" ")} data-tolvek-drag-region="">
              <div className="workspace-toolbar-context" data-tolvek-drag-region="">
                <PanelToggle
                  edge="leading"
                  className="workspace-sidebar-toggle"
                  label={t("common.sessions")}
                  collapsed={sidebarDocked}
                  onToggle={toggleSidebar}
                  icon={<PanelLeft size={16} aria-hidden="true" />}
                />
                {current ? (
                  <AppTooltip label={renameLabel}>
                    <h1
                      className="workspace-toolbar-title is-renamable"
                      role="button"
                      tabIndex={0}
                      aria-label={`${title}. ${renameLabel}`}
                      onDoubleClick={() => setDialog({ kind: "rename", id: current.id })}
                      onKeyDown={(event) => {
                        if (event.key === "Enter" || event.key === " ") {
                          event.preventDefault();
                          setDialog({ kind: "rename", id: current.id });
                        }
                      }}
                    >
                      {title}
                    </h1>
                  </AppTooltip>
                ) : (
                  <h1 className="workspace-toolbar-title is-centered">{title}</h1>
                )}
              </div>
              {showGlobalGroup && (
                <div className="workspace-toolbar-global">
                  {current && (
                    <AppMenu
                      align="end"
                      entries={[
                        { id: "new-session", label: t("prompter.menu.createNote"), onSelect: () => void createSession() },
                        { id: "session-actions-separator", type: "separator" },
                        { id: "rename-session", label: renameLabel, onSelect: () => setDialog({ kind: "rename", id: current.id }) },
                        { id: "delete-session", label: t("projects.contextMenu.delete"), onSelect: () => setDialog({ kind: "delete", ids: [current.id] }) },
                      ]}
                      trigger={
                        <button type="button" className="workspace-round-control workspace-session-actions" aria-label={t("prompter.chrome.moreActions")}>
                          <Ellipsis size={16} aria-hidden="true" />
                        </button>
                      }
                    />
                  )}
                  <PanelToggle
                    edge="trailing"
                    className="workspace-context-toggle"
                    label={t("projects.context.title")}
                    collapsed={contextDocked}
                    onToggle={toggleContext}
                    icon={<PanelRight size={16} aria-hidden="true" />}
                  />
                </div>
              )}
            </header>
            {launcherShown && pending ? (
              <div className="workspace-note-scroll">
                <PendingCapture kind={pending.kind} text={pending.text} tasks={pending.tasks} status={pending.status} divider={false} />
              </div>
            ) : launcherShown ? (
              <WorkspaceLauncher
                settings={settings}
                platform={platform}
                pulse={pulse}
                busy={capture.busy}
                onStart={(tile) => {
                  if (tile === "area") capture.startAreaCapture();
                  else if (tile === "screen") capture.startScreenCapture();
                }}
              />
            ) : (
              <NoteView
                key={current.id}
                session={current}
                onEdit={editNote}
                pending={pending}
                analysisRevision={capture.analysisRevision}
                regeneratingIndex={regeneration.target?.noteId === current.id ? regeneration.target.sectionIndex : null}
                regenerationBusy={regeneration.busy || capture.busy}
                onRegenerate={(index) => regeneration.regenerate(current, index)}
              />
            )}
          </div>
          <aside
            className={[
              "workspace-context-sidebar",
              contextOpen ? "is-open" : "",
              modes.context === "overlay" ? "is-overlay" : "",
              contextResize.resizing ? "is-width-resizing" : "",
            ]
              .filter(Boolean)
              .join(" ")}
            aria-label={t("projects.context.title")}
            style={{ "--workspace-context-width": `${contextResize.width}px` } as CSSProperties}
            aria-hidden={contextOpen ? undefined : true}
            inert={!contextOpen}
            data-context-id={current?.contextId ?? contextId}
          >
            <div className="workspace-context-sidebar-resizer" aria-hidden="true" {...contextResize.handleProps} />
            <ContextSidebarContent
              projectId={current?.contextId ?? contextId}
              hintShown={settings.application.contextHintDismissed !== true}
              hintAttention={attention}
              onDismissHint={() => updateSettings((s) => ({ ...s, application: { ...s.application, contextHintDismissed: true } }))}
              header={
                <>
                  <h2>{t("projects.context.title")}</h2>
                  <AppTooltip label={t("projects.context.title")}>
                    <button
                      type="button"
                      className="workspace-round-control workspace-context-sidebar-toggle"
                      aria-label={t("projects.context.title")}
                      aria-pressed={false}
                      onClick={toggleContext}
                    >
                      <PanelRight size={16} aria-hidden="true" />
                    </button>
                  </AppTooltip>
                </>
              }
            />
          </aside>
          {!launcherShown && (
            <footer className="workspace-footer">
              <div className="workspace-footer-modes">
                <span className="workspace-footer-mode is-select">
                  <span className="workspace-footer-mode-icon">
                    <ScanText size={14} aria-hidden="true" />
                  </span>
                  {t("prompter.chrome.aiBadge")}
                </span>
              </div>
            </footer>
          )}
          <WorkspaceNoticeHost captureShowsBlankWindow={props.captureShowsBlankWindow} />
        </div>
      </section>
      <AccountDialogHost />
      {gate.dialog}
      {dialog?.kind === "rename" && dialogSession && (
        <RenameSessionDialog session={dialogSession} onRename={(value) => rename(dialogSession.id, value)} onClose={() => setDialog(null)} />
      )}
      {dialog?.kind === "delete" && (
        <DeleteSessionsDialog
          sessions={visible.filter((session) => dialog.ids.includes(session.id))}
          blockedByListen={false}
          onDelete={() => confirmDelete(dialog.ids)}
          onClose={() => setDialog(null)}
        />
      )}
    </main>
  );
}
