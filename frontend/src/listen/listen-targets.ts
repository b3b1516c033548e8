// The session each recent Listen run was filing into, by its Listen session id, kept in the window's
// storage: an answer that a stop or a quit left to finish comes back later as a kept answer, and
// goes into the session its run was filing into even when that run had filed nothing yet.
export interface ListenTarget {
  sessionId: string;
  noteId: string;
}

const storageKey = "tolvek.listen-targets.v1";
// Runs remembered; the oldest is forgotten first.
const kept = 20;

function isTarget(value: unknown): value is ListenTarget {
  if (value === null || typeof value !== "object") return false;
  const v = value as Record<string, unknown>;
  return typeof v.sessionId === "string" && typeof v.noteId === "string";
}

export function readListenTargets(storage: Storage | undefined): ListenTarget[] {
  if (!storage) return [];
  try {
    const parsed: unknown = JSON.parse(storage.getItem(storageKey) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter(isTarget) : [];
  } catch {
    return [];
  }
}

export function rememberListenTarget(storage: Storage | undefined, target: ListenTarget): void {
  if (!storage) return;
  const targets = readListenTargets(storage);
  const known = targets.find((t) => t.sessionId === target.sessionId);
  if (known && known.noteId === target.noteId) return;
  const next = [...targets.filter((t) => t.sessionId !== target.sessionId), target].slice(-kept);
  try {
    storage.setItem(storageKey, JSON.stringify(next));
  } catch {
    // A full storage loses only where a late answer goes: it then gets a session of its own.
  }
}

export function listenTargetOf(storage: Storage | undefined, sessionId: string): ListenTarget | undefined {
  return readListenTargets(storage).find((t) => t.sessionId === sessionId);
}
