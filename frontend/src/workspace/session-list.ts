// What the session list and the note view compute from the sessions: who sees which sessions, the
// drag-and-drop order, the multi-selection, the sections of a note and the times under them.
import type { DateTimePreferences } from "../records/application";
import type { CaptureKind, StoredAnalysisSource, StoredSession } from "../records/sessions";

export function visibleSessions(sessions: StoredSession[], userId: string | null | undefined): StoredSession[] {
  return sessions.filter((session) => !session.ownerUserId || session.ownerUserId === userId);
}

export function displayTitle(title: string | undefined, fallback: string): string {
  const trimmed = (title ?? "").trim();
  return trimmed.length > 0 ? trimmed : fallback;
}

export type DropPlace = "before" | "after";

// The new order of the visible ids after a drop, or null when nothing moves.
export function reorderSessionIds(ids: string[], dragged: string, target: string, place: DropPlace): string[] | null {
  const from = ids.indexOf(dragged);
  const targetIndex = ids.indexOf(target);
  if (from < 0 || targetIndex < 0 || dragged === target) return null;
  let to = targetIndex + (place === "after" ? 1 : 0);
  if (from < to) to -= 1;
  if (to === from) return null;
  const next = ids.filter((id) => id !== dragged);
  next.splice(to, 0, dragged);
  return next;
}

export interface MultiSelection {
  ids: Set<string>;
  anchor: string;
}

export interface SelectionClick {
  id: string;
  shift: boolean;
  toggle: boolean; // Ctrl or Command
}

// The multi-selection after a click; null clears it.
export function nextMultiSelection(
  order: string[],
  current: MultiSelection | null,
  click: SelectionClick,
  shownId: string | null,
  activeId: string | null,
): MultiSelection | null {
  if (!click.shift && !click.toggle) return null;
  const anchor = current?.anchor ?? shownId ?? activeId ?? click.id;
  if (click.shift) {
    const ids = click.toggle ? new Set(current?.ids ?? [anchor]) : new Set<string>();
    const from = order.indexOf(anchor);
    const to = order.indexOf(click.id);
    if (from < 0 || to < 0) {
      ids.add(click.id);
      return { ids, anchor: click.id };
    }
    for (let index = Math.min(from, to); index <= Math.max(from, to); index += 1) ids.add(order[index]);
    return { ids, anchor };
  }
  const ids = new Set(current?.ids ?? [anchor]);
  if (ids.has(click.id)) ids.delete(click.id);
  else ids.add(click.id);
  return ids.size === 0 ? null : { ids, anchor: click.id };
}

export interface CaptureSection {
  key: string;
  text: string;
  kind: CaptureKind;
  source: StoredAnalysisSource | null;
  durationMs: number | null;
  recordingId: string | string[] | null;
  timestamp: string | null;
  responseTimestamp: string | null;
}

export function splitCaptureSections(session: StoredSession): CaptureSection[] {
  const starts = session.captureSessionStarts ?? [];
  const text = session.text ?? "";
  return starts.map((start, index) => ({
    key: `${session.id}:capture-${start}`,
    text: text.slice(start, index + 1 < starts.length ? starts[index + 1] : text.length).trim(),
    kind: session.captureSessionKinds?.[index] ?? "capture",
    source: session.captureSessionSources?.[index] ?? null,
    durationMs: session.captureSessionDurationsMs?.[index] ?? null,
    recordingId: session.captureSessionRecordingIds?.[index] ?? null,
    timestamp: session.captureSessionTimestamps?.[index] ?? null,
    responseTimestamp: session.captureSessionResponseTimestamps?.[index] ?? null,
  }));
}

export function hasBoldLine(text: string): boolean {
  return /^\s*(\*\*|__)\S/m.test(text);
}

const capitalise = (text: string, locale: string) =>
  text.length === 0 ? text : text.charAt(0).toLocaleUpperCase(locale) + text.slice(1);

export function createNoteTimeFormatter(language: string, preferences: DateTimePreferences, now: () => Date = () => new Date()) {
  const locale = preferences.locale ?? undefined;
  const hour12 = preferences.hour12 ?? undefined;
  const timeOptions: Intl.DateTimeFormatOptions = { timeStyle: "short", ...(hour12 === undefined ? {} : { hour12 }) };
  const time = new Intl.DateTimeFormat(locale, timeOptions);
  const full = new Intl.DateTimeFormat(locale, { dateStyle: "long", ...timeOptions });
  const relative = new Intl.RelativeTimeFormat(language, { numeric: "auto" });
  return (iso: string): string => {
    const date = new Date(iso);
    if (Number.isNaN(date.getTime())) return "";
    const today = now();
    const dayStart = (offset: number) => new Date(today.getFullYear(), today.getMonth(), today.getDate() + offset).getTime();
    const at = date.getTime();
    const label = (offset: number) => `${capitalise(relative.format(offset, "day"), language)}, ${time.format(date)}`;
    if (at >= dayStart(0) && at < dayStart(1)) return label(0);
    if (at >= dayStart(-1) && at < dayStart(0)) return label(-1);
    return full.format(date);
  };
}

export function createDurationFormatter(language: string) {
  // A number format is costly to make, and a note writes a duration under each of its sections.
  const formats = new Map<string, Intl.NumberFormat>();
  const unit = (value: number, name: "hour" | "minute" | "second") => {
    let format = formats.get(name);
    if (!format) {
      format = new Intl.NumberFormat(language, { style: "unit", unit: name, unitDisplay: "short" });
      formats.set(name, format);
    }
    return format.format(value);
  };
  return (milliseconds: number): string => {
    const seconds = Math.max(1, Math.round(milliseconds / 1000));
    const hours = Math.floor(seconds / 3600);
    const minutes = Math.floor((seconds % 3600) / 60);
    const rest = seconds % 60;
    const parts: string[] = [];
    if (hours) parts.push(unit(hours, "hour"));
    if (minutes) parts.push(unit(minutes, "minute"));
    if (rest) parts.push(unit(rest, "second"));
    return parts.join(" ");
  };
}

// The draft context is kept per account: one account's documents and instructions never show in
// another's sidebar after a switch. The key without an account is that of an older version, which
// belonged to whoever used the page last; it is dropped unread.
export const sessionContextKey = "tolvek.session-context.v1";

export function sessionContextKeyFor(userId: string | null): string {
  return userId ? `${sessionContextKey}:${userId}` : `${sessionContextKey}:signed-out`;
}

export function newContextId(): string {
  return `session-${crypto.randomUUID()}`;
}

type ContextStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

export function readSessionContextId(storage: ContextStorage | undefined, userId: string | null): string {
  const key = sessionContextKeyFor(userId);
  try {
    storage?.removeItem(sessionContextKey);
    const stored = storage?.getItem(key);
    if (stored) return stored;
  } catch {
    // Storage may be unavailable; a fresh id still works for this page's life.
  }
  const made = newContextId();
  try {
    storage?.setItem(key, made);
  } catch {
    // As above.
  }
  return made;
}

// The contexts to discard after a deletion: those of the deleted sessions that no remaining visible
// session uses and that are not the current context.
export function contextsToDiscard(deleted: StoredSession[], remaining: StoredSession[], currentContextId: string): string[] {
  const used = new Set(remaining.map((session) => session.contextId));
  const out: string[] = [];
  for (const session of deleted) {
    const id = session.contextId;
    if (id && id !== currentContextId && !used.has(id) && !out.includes(id)) out.push(id);
  }
  return out;
}

// The contexts a new session leaves behind once its own copy is current: the one it was copied from
// and the draft that was current until then (they differ when a session was shown), each only when no
// visible session uses it. Without the draft here, every new session made while another session was
// shown left the earlier draft's context on disk. A draft that holds what the user entered never
// gets here: the new session starts from it instead.
export function contextsReplacedByNewSession(source: string, previous: string, target: string, visible: StoredSession[]): string[] {
  const used = new Set(visible.map((session) => session.contextId));
  const out: string[] = [];
  for (const id of [source, previous]) {
    if (id && id !== target && !used.has(id) && !out.includes(id)) out.push(id);
  }
  return out;
}
