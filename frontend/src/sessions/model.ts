// The page-side application of mutations to the sessions record, and the merging of states that
// keeps unchanged sessions as the very same objects.
import type { SessionsMutation, SessionsState, StoredSession } from "../records/sessions";

export function initialSessionsState(): SessionsState {
  return { activeSessionId: null, orderInitialized: true, seededSessionIds: [], sessions: [] };
}

export function sessionsDeepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return false;
  const aList = Array.isArray(a);
  if (aList !== Array.isArray(b)) return false;
  if (aList) {
    const left = a as unknown[];
    const right = b as unknown[];
    return left.length === right.length && left.every((value, index) => sessionsDeepEqual(value, right[index]));
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const leftKeys = Object.keys(left).filter((key) => left[key] !== undefined);
  const rightKeys = Object.keys(right).filter((key) => right[key] !== undefined);
  if (leftKeys.length !== rightKeys.length) return false;
  return leftKeys.every((key) => right[key] !== undefined && sessionsDeepEqual(left[key], right[key]));
}

// The listed sessions take, in the listed order, the positions the listed sessions held; a list
// with a repeated or unknown id changes nothing.
export function reorderSessions(sessions: StoredSession[], sessionIds: string[]): StoredSession[] {
  const position = new Map<string, number>();
  sessionIds.forEach((id, index) => position.set(id, index));
  if (position.size !== sessionIds.length || sessionIds.length === 0) return sessions;
  const listed = sessions.filter((session) => position.has(session.id));
  if (listed.length !== sessionIds.length) return sessions;
  const sorted = [...listed].sort((a, b) => position.get(a.id)! - position.get(b.id)!);
  let next = 0;
  return sessions.map((session) => (position.has(session.id) ? sorted[next++] : session));
}

export function applySessionsMutation(state: SessionsState, mutation: SessionsMutation): SessionsState {
  switch (mutation.type) {
    case "selectSession":
      if (!state.sessions.some((session) => session.id === mutation.sessionId)) return state;
      return state.activeSessionId === mutation.sessionId ? state : { ...state, activeSessionId: mutation.sessionId };
    case "createSession":
      if (state.sessions.some((session) => session.id === mutation.session.id)) return state;
      return { ...state, sessions: [mutation.session, ...state.sessions], activeSessionId: mutation.session.id };
    case "updateSession": {
      const index = state.sessions.findIndex((session) => session.id === mutation.session.id);
      if (index < 0) return state;
      const sessions = [...state.sessions];
      sessions[index] = mutation.session;
      return { ...state, sessions };
    }
    case "renameSession": {
      const index = state.sessions.findIndex((session) => session.id === mutation.sessionId);
      if (index < 0) return state;
      const sessions = [...state.sessions];
      sessions[index] = { ...sessions[index], title: mutation.title, updatedAt: mutation.updatedAt };
      return { ...state, sessions };
    }
    case "reorderSessions": {
      const sessions = reorderSessions(state.sessions, mutation.sessionIds);
      return sessions === state.sessions ? state : { ...state, sessions };
    }
    case "deleteSessions": {
      const removed = new Set(mutation.sessionIds);
      const first = state.sessions.findIndex((session) => removed.has(session.id));
      if (first < 0) return state;
      const sessions = state.sessions.filter((session) => !removed.has(session.id));
      let activeSessionId = state.activeSessionId;
      if (activeSessionId !== null && removed.has(activeSessionId)) {
        activeSessionId = sessions.length === 0 ? null : sessions[Math.min(first, sessions.length - 1)].id;
      }
      return { ...state, sessions, activeSessionId };
    }
  }
}

// `next` with every part equal to the same part of `previous` replaced by that part of `previous`;
// `previous` itself when the two are equal throughout (fields that are undefined count as absent,
// as in sessionsDeepEqual). A note that changed in one section thus keeps the lists and texts of
// the others as the very same objects, and the views drawn from them need not look at them again.
export function sharingEqualParts<T>(previous: unknown, next: T): T {
  if (previous === next || previous === null || next === null || typeof previous !== "object" || typeof next !== "object") {
    return next;
  }
  if (Array.isArray(next)) {
    if (!Array.isArray(previous)) return next;
    const shared = next.map((item, index) => sharingEqualParts(previous[index], item));
    const same = shared.length === previous.length && shared.every((item, index) => item === previous[index]);
    return (same ? previous : shared) as T;
  }
  if (Array.isArray(previous)) return next;
  const before = previous as Record<string, unknown>;
  const after = next as Record<string, unknown>;
  const shared: Record<string, unknown> = {};
  let same = true;
  for (const key of Object.keys(after)) {
    if (after[key] === undefined) continue;
    shared[key] = sharingEqualParts(before[key], after[key]);
    if (shared[key] !== before[key]) same = false;
  }
  if (same && Object.keys(before).every((key) => before[key] === undefined || key in shared)) return previous as T;
  return shared as T;
}

// Sessions of the core's answers found equal to the page's own, so that the same answer object met
// again (the bridge hands over the very object of an unchanged session in every answer) is matched
// without comparing its content once more. Sessions are never changed in place, so what was once
// found holds for as long as both objects live.
const sharedWithPageSession = new WeakMap<StoredSession, { page: StoredSession; shared: StoredSession }>();

function sharedSession(existing: StoredSession, session: StoredSession): StoredSession {
  if (existing === session) return existing;
  const known = sharedWithPageSession.get(session);
  if (known?.page === existing) return known.shared;
  const shared = sharingEqualParts(existing, session);
  sharedWithPageSession.set(session, { page: existing, shared });
  return shared;
}

export function mergeSessionsState(current: SessionsState, incoming: SessionsState): SessionsState {
  if (current === incoming) return current;
  const byId = new Map(current.sessions.map((session) => [session.id, session]));
  const merged = (incoming.sessions ?? []).map((session) => {
    const existing = byId.get(session.id);
    return existing ? sharedSession(existing, session) : session;
  });
  const sessions =
    merged.length === current.sessions.length && merged.every((session, index) => session === current.sessions[index])
      ? current.sessions
      : merged;
  const seededSessionIds = sessionsDeepEqual(current.seededSessionIds, incoming.seededSessionIds)
    ? current.seededSessionIds
    : incoming.seededSessionIds;
  const next: SessionsState = { ...incoming, sessions, seededSessionIds };
  const keys = new Set([...Object.keys(current), ...Object.keys(next)]);
  for (const key of keys) {
    if (key === "sessions") {
      if (next.sessions !== current.sessions) return next;
    } else if (!sessionsDeepEqual(current[key], next[key])) {
      return next;
    }
  }
  return current;
}

// Drops from a queue what a confirmed deletion made pointless.
export function withoutDeletedSessions(queue: SessionsMutation[], deleted: string[]): SessionsMutation[] {
  const gone = new Set(deleted);
  const kept: SessionsMutation[] = [];
  for (const mutation of queue) {
    switch (mutation.type) {
      case "createSession":
      case "updateSession":
        if (!gone.has(mutation.session.id)) kept.push(mutation);
        break;
      case "selectSession":
      case "renameSession":
        if (!gone.has(mutation.sessionId)) kept.push(mutation);
        break;
      case "reorderSessions":
        kept.push({ ...mutation, sessionIds: mutation.sessionIds.filter((id) => !gone.has(id)) });
        break;
      case "deleteSessions":
        kept.push(mutation);
        break;
    }
  }
  return kept;
}
