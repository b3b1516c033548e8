// What every window shares about unsaved context edits: per project, the flush functions of the
// mounted context hooks and the saves still running. Captures, Listen, new sessions and restarts
// wait here so that they use what the user typed.
import { invokeCommand } from "../bridge/invoke";
import type { ProjectContextStatus } from "../records/project-context";
import { holdsUserEntries } from "./model";

const flushers = new Map<string, Set<() => Promise<void>>>();
const pending = new Map<string, Set<Promise<unknown>>>();

export const flushTimeoutMs = 15_000;

export function registerFlusher(projectId: string, flush: () => Promise<void>): () => void {
  let set = flushers.get(projectId);
  if (!set) flushers.set(projectId, (set = new Set()));
  set.add(flush);
  return () => {
    set.delete(flush);
    if (set.size === 0 && flushers.get(projectId) === set) flushers.delete(projectId);
  };
}

export function trackPendingSave(projectId: string, save: Promise<unknown>): void {
  let set = pending.get(projectId);
  if (!set) pending.set(projectId, (set = new Set()));
  set.add(save);
  const settle = () => {
    set.delete(save);
    if (set.size === 0 && pending.get(projectId) === set) pending.delete(projectId);
  };
  save.then(settle, settle);
}

export function pendingSaves(projectId: string): Promise<void> {
  const set = pending.get(projectId);
  if (!set || set.size === 0) return Promise.resolve();
  return Promise.allSettled([...set]).then(() => undefined);
}

export function withTimeout<T>(work: Promise<T>, ms: number, what: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} timed out after ${ms / 1000}s`)), ms);
  });
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer));
}

export async function flushProjectContext(projectId: string): Promise<void> {
  const work = async () => {
    await Promise.all([...(flushers.get(projectId) ?? [])].map((flush) => flush()));
    await pendingSaves(projectId);
  };
  await withTimeout(work(), flushTimeoutMs, "Saving the session context");
}

export async function flushAllProjectContexts(): Promise<void> {
  const ids = new Set([...flushers.keys(), ...pending.keys()]);
  await Promise.all([...ids].map((id) => flushProjectContext(id)));
}

export async function cloneProjectContext(sourceProjectId: string, targetProjectId: string): Promise<unknown> {
  await flushProjectContext(sourceProjectId);
  return invokeCommand("project_context_clone", { sourceProjectId, targetProjectId });
}

// Whether the context holds what the user entered, once its pending edits are saved. When that
// cannot be read, it is taken to hold them: keeping a context by mistake loses nothing.
export async function contextHoldsUserEntries(projectId: string): Promise<boolean> {
  try {
    await flushProjectContext(projectId);
    const status: ProjectContextStatus = await invokeCommand("project_context_status", { projectId });
    return holdsUserEntries(status);
  } catch {
    return true;
  }
}
