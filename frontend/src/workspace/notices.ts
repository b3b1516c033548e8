// The window's one notice at a time. Persistent notices wait in a queue and come back when a later
// notice of another kind has ended.

export type NoticeKind =
  | "stealth"
  | "unstealth"
  | "pin"
  | "unpin"
  | "listen"
  | "listenWarning"
  | "session"
  | "shortcuts"
  | "update"
  | "offline";

export type NoticeContent = { type: "default" } | { type: "message"; message: string };

export interface NoticeAction {
  label: string;
  onClick: () => void;
}

export interface NoticeOptions {
  content?: NoticeContent;
  tone?: "default" | "error";
  persistent?: boolean;
  durationMs?: number;
  action?: NoticeAction;
}

export interface Notice {
  id: number;
  kind: NoticeKind;
  content: NoticeContent;
  tone: "default" | "error";
  persistent: boolean;
  durationMs: number;
  action?: NoticeAction;
  exiting: boolean;
}

export const defaultNoticeDurationMs = 3200;
export const noticeExitMs = 180;

export function createNoticeStore() {
  let visible: Notice | null = null;
  let nextId = 1;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let timerStartedAt = 0;
  let timerLength = 0;
  let pausedRemaining: number | null = null;
  const queued = new Map<NoticeKind, NoticeOptions>();
  const listeners = new Set<() => void>();

  const notify = () => {
    for (const listener of [...listeners]) listener();
  };
  const stopTimer = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  const startTimer = (ms: number) => {
    stopTimer();
    timerStartedAt = Date.now();
    timerLength = ms;
    timer = setTimeout(() => {
      timer = undefined;
      end();
    }, ms);
  };

  const display = (kind: NoticeKind, options: NoticeOptions) => {
    stopTimer();
    pausedRemaining = null;
    visible = {
      id: nextId++,
      kind,
      content: options.content ?? { type: "default" },
      tone: options.tone ?? "default",
      persistent: options.persistent ?? false,
      durationMs: options.durationMs ?? defaultNoticeDurationMs,
      action: options.action,
      exiting: false,
    };
    notify();
    if (!visible.persistent) startTimer(visible.durationMs);
  };

  const end = () => {
    const ending = visible;
    if (!ending || ending.exiting) return;
    stopTimer();
    pausedRemaining = null;
    visible = { ...ending, exiting: true };
    const exitingNotice = visible;
    notify();
    setTimeout(() => {
      if (visible !== exitingNotice) return;
      visible = null;
      const last = [...queued.entries()].pop();
      if (last) display(last[0], last[1]);
      else notify();
    }, noticeExitMs);
  };

  return {
    show(kind: NoticeKind, options: NoticeOptions = {}): void {
      queued.delete(kind);
      if (options.persistent) queued.set(kind, options);
      display(kind, options);
    },
    hide(kind: NoticeKind): void {
      queued.delete(kind);
      if (visible?.kind === kind) end();
    },
    // A click or the notice's own timer.
    dismiss(id: number): void {
      if (visible?.id === id) end();
    },
    update(kind: NoticeKind, options: NoticeOptions = {}): void {
      if (!visible || visible.kind !== kind || visible.exiting) {
        this.show(kind, { ...(queued.get(kind) ?? {}), ...options });
        return;
      }
      const duration = options.durationMs ?? defaultNoticeDurationMs;
      visible = {
        ...visible,
        content: options.content ?? visible.content,
        action: options.action ?? visible.action,
        tone: options.tone ?? visible.tone,
        durationMs: duration,
      };
      if (queued.has(kind)) queued.set(kind, { ...queued.get(kind), ...options });
      notify();
      if (visible.persistent) return;
      if (pausedRemaining !== null) pausedRemaining = duration;
      else startTimer(duration);
    },
    pause(id: number): void {
      if (!visible || visible.id !== id || visible.exiting || timer === undefined) return;
      pausedRemaining = Math.max(0, timerLength - (Date.now() - timerStartedAt));
      stopTimer();
    },
    resume(id: number): void {
      const remaining = pausedRemaining;
      pausedRemaining = null;
      if (visible && visible.id === id && remaining !== null && !visible.exiting) startTimer(remaining);
    },
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    snapshot(): Notice | null {
      return visible;
    },
  };
}

export type NoticeStore = ReturnType<typeof createNoticeStore>;

// One per window: every component of the window shares it.
export const workspaceNotices: NoticeStore = createNoticeStore();
