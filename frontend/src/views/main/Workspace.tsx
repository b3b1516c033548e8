// The signed-in workspace: sessions sidebar, primary column with toolbar and note (or the launcher),
// context sidebar and footer, with the window's notices on top.
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import { invokeCommand } from "../../bridge/invoke";
import { StealthGlow } from "../../components/StealthGlow";
import { trackEvent } from "../../diagnostics/analytics";
import { settingsDefaults } from "../../settings/model";
import type { PrompterSettings, SettingsState } from "../../records/settings";
import type { StoredSession } from "../../records/sessions";
import { useSessionsState } from "../../sessions/useSessionsState";
import { showWorkspaceError } from "../../workspace/errors";
import { paneModes } from "../../workspace/layout";
import { WorkspaceNoticeHost } from "../../workspace/NoticeHost";
import { workspaceNotices } from "../../workspace/notices";
import { focusBlurAvailable } from "../../workspace/focus-mode";
import { toggleWorkspacePin } from "../../workspace/pin";
import { useGlobalShortcuts } from "../../shortcuts/useGlobalShortcuts";
import { useShortcutUnavailableNotice } from "../../shortcuts/useShortcutUnavailableNotice";
import { bridge } from "../../bridge/api";
import { StealthDisableDialog } from "../root/stealth-disable";
import {
  contextsReplacedByNewSession,
  contextsToDiscard,
  displayTitle,
  newContextId,
  nextMultiSelection,
  visibleSessions,
  type MultiSelection,
} from "../../workspace/session-list";
import { scheduleMathRendererPreload } from "../../answers/math-loader";
import { AccountDialogHost } from "../../account/AccountDialogHost";
import type { AccountRecord } from "../../records/account";
import { usePermissionGate } from "../../onboarding/usePermissionGate";
import { cloneProjectContext, contextHoldsUserEntries } from "../../context/flush";
import { AccountMenu } from "./AccountMenu";
import { NoteView, type NoteListenView } from "./NoteView";
import { PendingCapture } from "./CapturePreview";
import { FocusModeControls } from "./FocusModeControls";
import { StealthToggle } from "./StealthToggle";
import { useWorkspaceFocusMode } from "./useWorkspaceFocusMode";
import { useRegeneration } from "./useRegeneration";
import { useSessionContextId } from "./useSessionContextId";
import { useWorkspaceCapture } from "./useWorkspaceCapture";
import { useWorkspaceListen } from "./useWorkspaceListen";
import { ListenNote } from "./ListenNote";
import { ListenDisclosureDialog } from "../../listen/ListenDisclosureDialog";
import { ListenFinishing } from "../../listen/ListenFinishing";
import { NoteModeBadge } from "../../listen/NoteModeBadge";
import { useVoiceAssistant } from "../../listen/useVoiceAssistant";
import { DemoExitDialog } from "../../listen-demo/DemoExitDialog";
import { ListenDemoControls } from "../../listen-demo/ListenDemoControls";
import { ListenDemoRecording } from "../../listen-demo/ListenDemoRecording";
import { ListenDemoNoticeDialog } from "../../listen-demo/ListenDemoNoticeDialog";
import { ListenDemoTrigger } from "../../listen-demo/ListenDemoTrigger";
import { demoArea, useWorkspaceDemo, type StartDemoScenario } from "./useWorkspaceDemo";
import { DeleteSessionsDialog, RenameSessionDialog } from "./SessionDialogs";
import { SessionSidebar } from "./SessionSidebar";
import { useResizableWidth } from "./useResizableWidth";
import { useStableActions } from "./useStableActions";
import { useWorkspaceGeometry, type AutoCollapseMarks } from "./useWorkspaceGeometry";
import { WorkspaceContextSidebar } from "./WorkspaceContextSidebar";
import { WorkspaceFooter } from "./WorkspaceFooter";
import { WorkspaceLauncher } from "./WorkspaceLauncher";
import { WorkspaceToolbar } from "./WorkspaceToolbar";
import { WorkspaceUpdates } from "../../updates/WorkspaceUpdates";

export interface WorkspaceProps {
  platform: string;
  windowsBackdrop: boolean;
  captureShowsBlankWindow: boolean;
  // Whether other programs' captures leave Tolvek out; not on X11, so the Stealth notice says so.
  contentProtected?: boolean;
  userId: string | null;
  email: string | null;
  account?: AccountRecord | null;
  // First-time setup was deferred: captures ask for a missing permission first.
  setupDeferred?: boolean;
  onSetupComplete?: () => Promise<void>;
  contextHintAttention?: boolean;
  onContextHintAttentionDone?: () => void;
  settings: SettingsState;
  resetRevision?: number;
  updateSettings: (updater: (current: SettingsState) => SettingsState) => void;
}

type DialogState = { kind: "rename"; id: string } | { kind: "delete"; ids: string[] } | null;

// The shown session's note while the demo runs off the Listen screen: its demo section keeps the
// demo's badge and leaves its footer out.
const demoNoteListen: NoteListenView = {
  voiceStatus: null,
  voiceError: null,
  listenStartedAt: null,
  pendingListenQuestion: null,
  listenHasCurrentBlock: false,
  listenDemoActive: true,
  questionDetected: false,
};

export function Workspace(props: WorkspaceProps) {
  const { t } = useTranslation();
  const { settings, updateSettings, platform } = props;
  const sessions = useSessionsState();
  const { contextId, activateContext } = useSessionContextId(props.userId);
  const [shownId, setShownId] = useState<string | null>(null);
  const [multi, setMulti] = useState<MultiSelection | null>(null);
  const [dialog, setDialog] = useState<DialogState>(null);
  const [pulse, setPulse] = useState(0);
  const creating = useRef(false);
  const marks = useRef<AutoCollapseMarks>({ sidebar: false, context: false });
  const focus = useWorkspaceFocusMode({ platform, settings, resetRevision: props.resetRevision ?? 0, updateSettings });
  const { fullscreen } = useWorkspaceGeometry({ settings, updateSettings, platform, marks, focus });
  const [stealthDialog, setStealthDialog] = useState(false);

  const visible = useMemo(() => visibleSessions(sessions.state.sessions, props.userId), [sessions.state.sessions, props.userId]);
  const visibleRef = useRef(visible);
  visibleRef.current = visible;
  const current: StoredSession | undefined = visible.find((session) => session.id === shownId);
  const noSetup = useCallback(async () => undefined, []);
  const gate = usePermissionGate(props.setupDeferred === true, props.onSetupComplete ?? noSetup);
  const recoveredSession = useRef<(sessionId: string, sessionContextId: string) => void>(() => undefined);
  const capture = useWorkspaceCapture({
    sessions,
    current,
    contextId,
    userId: props.userId,
    show: setShownId,
    t,
    gate,
    onRecoveredSession: (sessionId, sessionContextId) => recoveredSession.current(sessionId, sessionContextId),
  });
  // Listen is set up below, on the regeneration's busy state; its refusal is read when asked.
  const listenRefusal = useRef<(wholeSection: boolean) => boolean>(() => false);
  const heldNoteReplaced = useRef<(session: StoredSession) => void>(() => undefined);
  const regeneration = useRegeneration({
    sessions,
    userId: props.userId,
    captureBusy: capture.busy,
    cloudConfigured: capture.state.cloudConfigured,
    t,
    refusedByListen: (wholeSection) => listenRefusal.current(wholeSection),
    onReplaced: (session) => heldNoteReplaced.current(session),
  });
  const voice = useVoiceAssistant(props.userId);
  const demoStart = useRef<StartDemoScenario | null>(null);
  const { demo, exitGuard } = useWorkspaceDemo({
    voice,
    owner: props.userId,
    contextId,
    saveContext: capture.saveContextFirst,
    startDemoScenario: demoStart,
  });
  const listen = useWorkspaceListen({
    voice,
    sessions,
    current,
    show: setShownId,
    contextId,
    userId: props.userId,
    captureBusy: capture.busy,
    capturePreparing: capture.preparing,
    regenerationBusy: regeneration.busy,
    saveContextFirst: capture.saveContextFirst,
    gate,
    settings,
    updateSettings,
    t,
    demoRunning: demo.running,
    onDemoCancel: () => void demo.cancel(),
    demoExitDialogOpen: exitGuard.open,
  });
  demoStart.current = listen.startDemoScenario;
  listenRefusal.current = (wholeSection) =>
    demo.running || listen.derived.questionDetected || listen.derived.finishing || (wholeSection && listen.derived.engaged);
  heldNoteReplaced.current = listen.replaceHeldNote;
  const regenerationTarget = (noteId: string | undefined) =>
    regeneration.target && regeneration.target.noteId === noteId ? regeneration.target : null;
  const listenRegenerationBusy =
    regeneration.busy || capture.busy || demo.running || listen.derived.questionDetected || listen.derived.finishing;
  const pending = capture.pendingKind
    ? {
        kind: capture.pendingKind,
        text: capture.state.questionPreview,
        tasks: capture.state.previewTasks,
        status: capture.state.phase === "thinking" ? (capture.state.waitingForSlot ? ("waiting" as const) : ("analyzing" as const)) : null,
      }
    : null;
  const launcherShown = !current && !listen.listenScreen && !demo.running;

  // The launcher's next draft, a copy of a context: it shows the same, but is a context of its own.
  const startDraftFrom = async (source: string, target = newContextId()) => {
    await cloneProjectContext(source, target);
    activateContext(target);
  };
  // An answer recovered from a capture started on the launcher made a session of the launcher's
  // draft while the launcher is still shown: the session keeps that context and the launcher moves
  // to a copy, else what the user types next on the launcher would change the session. When no copy
  // can be made, the session is shown instead, so that the two never share a context unseen.
  recoveredSession.current = (sessionId, sessionContextId) => {
    if (!launcherShown || sessionContextId !== contextId) return;
    startDraftFrom(sessionContextId).catch((error: unknown) => {
      console.error("Could not give the launcher a draft of its own", error);
      sessions.mutateSessions({ type: "selectSession", sessionId });
      setShownId(sessionId);
    });
  };
  const demoShown = demoArea({ running: demo.running, selected: demo.selected !== null, listenScreen: listen.listenScreen, sessionShown: current !== undefined });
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

  // Focus Mode closes both sidebars without touching their settings.
  const sidebarOpen = settings.prompter.workspaceSidebarOpen === true && !focus.active;
  const contextOpen = settings.prompter.workspaceContextSidebarOpen === true && !focus.active;
  const sidebarWidth = Number(settings.prompter.workspaceSidebarWidth) || settingsDefaults.prompter.workspaceSidebarWidth;
  const contextWidth = Number(settings.prompter.workspaceContextWidth) || settingsDefaults.prompter.workspaceContextWidth;
  const windowWidth = Number(settings.prompter.workspaceWidth) || settingsDefaults.prompter.workspaceWidth;
  const modes = paneModes({ windowWidth, sidebarWidth, contextWidth, sidebarOpen, contextOpen });
  const contextResize = useResizableWidth({
    value: contextWidth,
    min: 264,
    max: 420,
    defaultValue: settingsDefaults.prompter.workspaceContextWidth,
    edge: "left",
    onCommit: (width) => setPrompter("workspaceContextWidth", width),
  });
  const transparency = Number(settings.focusMode.transparency ?? settingsDefaults.focusMode.transparency);

  const setPrompter = <K extends keyof PrompterSettings>(field: K, value: PrompterSettings[K]) =>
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
    listen.leaveForSession(id);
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
    if (listen.derived.engaged) void listen.stop();
    trackEvent("workspace_action", { action: "new_session" });
    setMulti(null);
    setDialog(null);
    const source = current?.contextId ?? contextId;
    const target = newContextId();
    setShownId(null);
    try {
      // What the user put into the launcher's draft, which no session has taken over yet, is where
      // the next new session starts from; only an empty draft makes way for a copy of the shown one.
      const draftUnused = !visibleRef.current.some((session) => session.contextId === contextId);
      if (source !== contextId && draftUnused && (await contextHoldsUserEntries(contextId))) return;
      await startDraftFrom(source, target);
      const replaced = contextsReplacedByNewSession(source, contextId, target, visibleRef.current);
      if (replaced.length > 0) {
        invokeCommand("project_context_discard", { projectIds: replaced }).catch((error: unknown) =>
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
  // Only a head start for the window: a failure changes nothing the user sees.
  const settingsNear = () => void invokeCommand("prepare_auxiliary_window").catch(() => undefined);
  // The core asks every page to save what it still holds back before the program ends.
  const quit = () => invokeCommand("quit_app").catch((error: unknown) => console.error("Could not quit Tolvek", error));
  const togglePin = toggleWorkspacePin;
  const stealthOn = settings.application.stealthMode === true;
  const setStealth = (value: boolean) =>
    updateSettings((s) => (s.application.stealthMode === value ? s : { ...s, application: { ...s.application, stealthMode: value } }));
  const toggleStealth = () => {
    if (stealthOn) {
      setStealthDialog(true);
      return;
    }
    trackEvent("mode_toggled", { mode: "stealth", enabled: true });
    workspaceNotices.show("stealth");
    setStealth(true);
  };
  const confirmStealthOff = () => {
    setStealthDialog(false);
    if (settings.application.stealthMode !== true) return;
    trackEvent("mode_toggled", { mode: "stealth", enabled: false });
    workspaceNotices.show("unstealth");
    setStealth(false);
  };

  const shortcutStatus = useGlobalShortcuts(
    settings.shortcuts,
    {
      toggleFocusMode: focus.toggle,
      toggleWindow: () => invokeCommand("toggle_workspace_window").catch((error: unknown) => console.error("Could not toggle Tolvek window", error)),
      pinTolvek: () => void togglePin(),
      autopilotCapture: () => exitGuard.request(() => capture.startAreaCapture()),
      autopilotScreenCapture: () => exitGuard.request(() => capture.startScreenCapture()),
      voiceAssistant: listen.toggleListen,
    },
    (spares) => updateSettings((s) => ({ ...s, shortcuts: { ...s.shortcuts, ...spares } })),
    platform,
  );
  useShortcutUnavailableNotice(shortcutStatus, platform, () => void openSettings());

  // The tray's Focus item.
  const focusToggle = focus.toggle;
  useEffect(() => {
    let live = true;
    let off: (() => void) | undefined;
    bridge()
      .listen("workspace-focus-toggle", () => live && focusToggle())
      .then((remove) => (live ? (off = remove) : remove()))
      .catch((error: unknown) => console.error("Could not follow the tray's Focus Mode item", error));
    return () => {
      live = false;
      off?.();
    };
  }, [focusToggle]);

  // The workspace is redrawn for every Listen status; its panels, toolbar and footer are memoised
  // and get these stable actions, so that they are redrawn only when what they show changes.
  const actions = useStableActions({
    toggleSidebar,
    toggleContext,
    create: () => exitGuard.request(() => createSession()),
    select: (id: string, click: { shift: boolean; toggle: boolean }) => exitGuard.request(() => select(id, click)),
    rename: (id: string) => setDialog({ kind: "rename", id }),
    deleteFromList: openDelete,
    deleteSessions: (ids: string[]) => setDialog({ kind: "delete", ids }),
    reorder: (ids: string[]) => sessions.mutateSessions({ type: "reorderSessions", sessionIds: ids }),
    commitSidebarWidth: (width: number) => setPrompter("workspaceSidebarWidth", width),
    settings: () => exitGuard.request(() => openSettings()),
    settingsNear,
    pin: () => void togglePin(),
    quit: () => exitGuard.request(() => quit()),
    toggleStealth,
    toggleFocus: () => focus.toggle(),
    changeFocusAppearance: (patch: Partial<SettingsState["focusMode"]>) => updateSettings((s) => ({ ...s, focusMode: { ...s.focusMode, ...patch } })),
    stopListen: () => (demo.running ? demo.cancel() : listen.stop()),
    cancelAnalysis: () => capture.cancelAnalysis(),
    flushSessions: () => sessions.flushSessionsMutations(),
    dismissContextHint: () => updateSettings((s) => ({ ...s, application: { ...s.application, contextHintDismissed: true } })),
    startCapture: (kind: "screen" | "area") => (kind === "area" ? capture.startAreaCapture() : capture.startScreenCapture()),
    toggleListen: () => listen.toggleListen(),
  });
  const pinned = settings.prompter.workspacePinned === true;
  const accountMenu = useMemo(
    () => (
      <AccountMenu email={props.email} account={props.account ?? null} open={sidebarOpen} pinned={pinned} onSettings={actions.settings} onSettingsNear={actions.settingsNear} onPin={actions.pin} onQuit={actions.quit} />
    ),
    [props.email, props.account, sidebarOpen, pinned, actions],
  );
  const blurAvailable = focusBlurAvailable(platform, props.windowsBackdrop);
  const focusAccelerator = typeof settings.shortcuts.toggleFocusMode === "string" ? settings.shortcuts.toggleFocusMode : null;
  const focusControls = useMemo(
    () => (
      <FocusModeControls
        leading={<StealthToggle enabled={stealthOn} onToggle={actions.toggleStealth} />}
        active={focus.active}
        busy={focus.busy}
        onToggle={actions.toggleFocus}
        onPinToggle={actions.pin}
        pinned={pinned}
        settings={settings.focusMode}
        blurAvailable={blurAvailable}
        accelerator={focusAccelerator}
        platform={platform}
        onChange={actions.changeFocusAppearance}
      />
    ),
    [stealthOn, focus.active, focus.busy, pinned, settings.focusMode, blurAvailable, focusAccelerator, platform, actions],
  );
  const listenActive = listen.derived.engaged || listen.derived.finishing || demo.running;
  const analysisActive = capture.busy || regeneration.busy;
  const updates = useMemo(
    () => (
      <WorkspaceUpdates
        settings={settings}
        platform={platform}
        listenActive={listenActive}
        stopListen={actions.stopListen}
        analysisActive={analysisActive}
        cancelAnalysis={actions.cancelAnalysis}
        flushSessions={actions.flushSessions}
      />
    ),
    [settings, platform, listenActive, analysisActive, actions],
  );
  const footerListenDisabled = !listen.derived.engaged && (listen.derived.finishing || regeneration.busy || capture.busy);
  const footerListen = useMemo(
    () => ({
      demoRunning: demo.running,
      engaged: listen.derived.engaged,
      disabled: footerListenDisabled,
      finishing: listen.derived.finishing,
      deadline: listen.status.listenDeadlineAtMs,
      error: listen.errorText,
      onToggle: actions.toggleListen,
    }),
    [demo.running, listen.derived.engaged, footerListenDisabled, listen.derived.finishing, listen.status.listenDeadlineAtMs, listen.errorText, actions],
  );

  const stageStyle = {
    "--focus-background-opacity": String((100 - transparency) / 100),
    "--focus-background-blur": settings.focusMode.blur === true ? "blur(8px)" : "none",
    "--workspace-context-width": `${contextWidth}px`,
    "--workspace-sidebar-reserved-width": sidebarOpen ? `${sidebarWidth}px` : "0px",
  } as CSSProperties;
  const sidebarDocked = sidebarOpen && modes.sidebar === "docked";
  const contextDocked = contextOpen && modes.context === "docked";
  const title =
    demoShown === "preparing" || (demoShown === "listenNote" && !listen.screenNote)
      ? t("listenDemo.badge")
      : listen.screenNote
        ? displayTitle(listen.screenNote.title, t("projects.untitledNote"))
        : launcherShown
          ? t("prompter.emptyHistory.noteTitle")
          : displayTitle(current?.title, t("projects.untitledNote"));
  const toolbarSession = listen.listenScreen ? listen.base : current;
  const listenStatusMode = listen.listenScreen && (listen.run.captureIndex !== null || listen.derived.questionDetected);
  const listenBlocksDelete = (ids: string[]) =>
    (listen.derived.engaged || listen.derived.finishing) && listen.boundNoteId !== null && ids.includes(listen.boundNoteId);
  const demoBadge = <NoteModeBadge kind="listen_demo" />;
  const dialogSession = dialog?.kind === "rename" ? visible.find((s) => s.id === dialog.id) : undefined;
  const showGlobalGroup = !launcherShown || !contextDocked;

  return (
    <main
      className="prompter-stage placement-stage-free"
      aria-label={t("prompter.stageLabel", { platform })}
      data-platform={platform}
      data-stealth={stealthOn ? "" : undefined}
      data-windows-backdrop={props.windowsBackdrop ? "" : undefined}
      style={stageStyle}
    >
      <section
        ref={focus.surfaceRef}
        className={[
          "prompter-shell placement-free is-expanded",
          fullscreen ? "is-native-fullscreen" : "",
          focus.active ? "is-focus-mode" : "",
          focus.busy ? "is-focus-transitioning" : "",
        ]
          .filter(Boolean)
          .join(" ")}
      >
        <StealthGlow active={stealthOn} />
        {stealthDialog && <StealthDisableDialog contentProtected={props.contentProtected !== false} onCancel={() => setStealthDialog(false)} onConfirm={confirmStealthOff} />}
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
            onToggle={actions.toggleSidebar}
            onCreate={actions.create}
            onSelect={actions.select}
            onRename={actions.rename}
            onDelete={actions.deleteFromList}
            onReorder={actions.reorder}
            onWidthCommit={actions.commitSidebarWidth}
            footer={accountMenu}
          />
          <div className="prompter-primary" data-status-mode={listenStatusMode ? "listen" : capture.pendingKind === "screen" ? "capture" : "select"}>
            <WorkspaceToolbar
              sessionId={toolbarSession?.id ?? null}
              title={title}
              sidebarDocked={sidebarDocked}
              contextDocked={contextDocked}
              showGlobalGroup={showGlobalGroup}
              onToggleSidebar={actions.toggleSidebar}
              onToggleContext={actions.toggleContext}
              onCreate={actions.create}
              onRename={actions.rename}
              onDelete={actions.deleteSessions}
              focusMode={focus.active}
              focusControls={focusControls}
              update={updates}
            />
            <ListenDemoRecording demo={demo} />
            {demoShown === "preparing" ? (
              <ListenDemoControls demo={demo} badge={demoBadge} />
            ) : demoShown === "listenNote" || (demoShown === "none" && listen.listenScreen) ? (
              <ListenNote
                listen={listen}
                contextId={contextId}
                demoActive={demo.running}
                onEdit={editNote}
                regenerationBusy={listenRegenerationBusy}
                regenerating={regenerationTarget(listen.boundNoteId ?? undefined)}
                onRegenerate={(index, questionIndex) => {
                  const stored = listen.boundNoteId ? sessions.getSession(listen.boundNoteId) : undefined;
                  if (stored && questionIndex !== undefined) void regeneration.regenerate(stored, index, questionIndex);
                }}
                after={demoShown !== "none" && <ListenDemoControls demo={demo} badge={demoBadge} />}
              />
            ) : launcherShown && pending ? (
              <div className="workspace-note-scroll">
                <PendingCapture kind={pending.kind} text={pending.text} tasks={pending.tasks} status={pending.status} divider={false} />
              </div>
            ) : launcherShown && listen.finishingHere.length > 0 ? (
              <div className="workspace-note-scroll">
                <ListenFinishing answers={listen.finishingHere} />
              </div>
            ) : launcherShown ? (
              <WorkspaceLauncher
                settings={settings}
                platform={platform}
                pulse={pulse}
                busy={capture.busy}
                listenDisabled={capture.busy || regeneration.busy || listen.derived.finishing}
                listenFooter={!focus.active && <ListenDemoTrigger disabled={capture.busy || regeneration.busy} onStart={() => void demo.start()} />}
                onStart={(tile) => {
                  if (tile === "listen") listen.toggleListen();
                  else if (tile === "area") capture.startAreaCapture();
                  else if (tile === "screen") capture.startScreenCapture();
                }}
              />
            ) : current ? (
              <NoteView
                key={current.id}
                session={current}
                onEdit={editNote}
                pending={pending}
                analysisRevision={capture.analysisRevision}
                regeneratingIndex={regenerationTarget(current.id)?.sectionIndex ?? null}
                regeneratingQuestionIndex={regenerationTarget(current.id)?.questionIndex ?? null}
                regenerationBusy={regeneration.busy || capture.busy || demo.running}
                onRegenerate={(index, questionIndex) => {
                  if (!demo.running) void regeneration.regenerate(current, index, questionIndex);
                }}
                listen={demo.running ? demoNoteListen : null}
                after={
                  <>
                    {demoShown === "sessionNote" && <ListenDemoControls demo={demo} badge={demoBadge} />}
                    <ListenFinishing answers={listen.finishingHere} />
                  </>
                }
              />
            ) : null}
          </div>
          <WorkspaceContextSidebar
            open={contextOpen}
            overlay={modes.context === "overlay"}
            resize={contextResize}
            projectId={current?.contextId ?? contextId}
            hintShown={settings.application.contextHintDismissed !== true}
            hintAttention={attention}
            onDismissHint={actions.dismissContextHint}
            onToggle={actions.toggleContext}
          />
          {!launcherShown && (
            <WorkspaceFooter settings={settings} platform={platform} disabled={capture.busy || regeneration.busy} onStart={actions.startCapture} listen={footerListen} />
          )}
          <WorkspaceNoticeHost captureShowsBlankWindow={props.captureShowsBlankWindow} contentProtected={props.contentProtected} />
        </div>
      </section>
      <AccountDialogHost />
      {gate.dialog}
      {listen.disclosureOpen && <ListenDisclosureDialog onConfirm={listen.confirmDisclosure} onCancel={listen.cancelDisclosure} />}
      <ListenDemoNoticeDialog notice={demo.notice} onClose={demo.closeNotice} />
      <DemoExitDialog guard={exitGuard} />
      {dialog?.kind === "rename" && dialogSession && (
        <RenameSessionDialog session={dialogSession} onRename={(value) => rename(dialogSession.id, value)} onClose={() => setDialog(null)} />
      )}
      {dialog?.kind === "delete" && (
        <DeleteSessionsDialog
          sessions={visible.filter((session) => dialog.ids.includes(session.id))}
          blockedByListen={listenBlocksDelete(dialog.ids)}
          onDelete={() => confirmDelete(dialog.ids)}
          onClose={() => setDialog(null)}
        />
      )}
    </main>
  );
}
