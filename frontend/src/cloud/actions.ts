// The page's client of cloud actions: start with a progress channel, read, cancel, and the
// CloudOperation record in local storage that keeps a started action findable until its answer is
// saved in a note (or found unusable), across reloads and restarts.
import { bridge, type ChannelLike } from "../bridge/api";
import { invokeCommand } from "../bridge/invoke";
import type { CommandInvoker } from "../bridge/commands";
import type { ActionProgress, ActionRequest, ActionSnapshot } from "../records/cloud-actions";
import { windowStorage } from "../workspace/window-storage";

export const cloudOperationPrefix = "tolvek.cloud-operation.v1:";
export const noPendingCloudOperation = "NO_PENDING_CLOUD_OPERATION";
export const cloudOperationNotSettled = "CLOUD_OPERATION_NOT_SETTLED";

export interface CloudDeps {
  invoke: CommandInvoker;
  createChannel: <T>(onmessage: (message: T) => void) => ChannelLike<T>;
  report: (actionId: string, errorCode: string | null | undefined, status: string) => void;
  uuid: () => string;
  warn: (message: string, error?: unknown) => void;
}

export function bridgeCloudDeps(): CloudDeps {
  return {
    invoke: invokeCommand,
    createChannel: (onmessage) => bridge().createChannel(onmessage),
    // Crash reporting loads after start; the report waits for it instead of pulling it in early.
    report: (actionId, errorCode, status) =>
      void import("../diagnostics/crash").then(
        (module) => module.reportCloudAnalysisFailure(actionId, errorCode, status),
        () => undefined,
      ),
    uuid: () => crypto.randomUUID(),
    warn: (message, error) => console.warn(message, error),
  };
}

function reportSnapshot(deps: CloudDeps, snapshot: ActionSnapshot | null | undefined) {
  if (snapshot && typeof snapshot.id === "string") deps.report(snapshot.id, snapshot.error_code, String(snapshot.status));
}

export async function startCloudAction(
  owner: string,
  request: ActionRequest,
  onMessage: (message: ActionProgress) => void,
  deps: CloudDeps = bridgeCloudDeps(),
): Promise<ActionSnapshot> {
  const onProgress = deps.createChannel<ActionProgress>(onMessage);
  const snapshot = await deps.invoke("cloud_action_start", { owner, request, onProgress });
  reportSnapshot(deps, snapshot);
  return snapshot;
}

export async function getCloudAction(owner: string, id: string, deps: CloudDeps = bridgeCloudDeps()): Promise<ActionSnapshot> {
  const snapshot = await deps.invoke("cloud_action_get", { owner, id });
  reportSnapshot(deps, snapshot);
  return snapshot;
}

export function cancelCloudAction(owner: string, id: string, deps: CloudDeps = bridgeCloudDeps()): Promise<unknown> {
  return deps.invoke("cloud_action_cancel", { owner, id });
}

interface OperationRecord {
  version: 1;
  owner: string;
  operationId: string;
  actionId: string;
}

export type OperationStorage = Pick<Storage, "getItem" | "setItem" | "removeItem" | "key" | "length">;

function keyOf(owner: string, operationId: string): string {
  return cloudOperationPrefix + JSON.stringify([owner, operationId]);
}

function parseKey(key: string): [string, string] | null {
  try {
    const parsed: unknown = JSON.parse(key.slice(cloudOperationPrefix.length));
    if (Array.isArray(parsed) && parsed.length === 2 && typeof parsed[0] === "string" && typeof parsed[1] === "string") {
      return [parsed[0], parsed[1]];
    }
  } catch {
    // A key that does not parse is damaged.
  }
  return null;
}

function parseRecord(value: string | null, owner: string, operationId: string): OperationRecord | null {
  if (value === null) return null;
  try {
    const parsed = JSON.parse(value) as Partial<OperationRecord> | null;
    if (
      parsed &&
      typeof parsed === "object" &&
      !Array.isArray(parsed) &&
      parsed.version === 1 &&
      parsed.owner === owner &&
      parsed.operationId === operationId &&
      typeof parsed.actionId === "string" &&
      parsed.actionId !== ""
    ) {
      return parsed as OperationRecord;
    }
  } catch {
    // Damaged.
  }
  return null;
}

function discard(storage: OperationStorage, key: string, deps: CloudDeps) {
  deps.warn("Discarding a damaged cloud operation record");
  try {
    storage.removeItem(key);
  } catch (error) {
    deps.warn("Could not discard a damaged cloud operation record", error);
  }
}

function errorCodeOf(failure: unknown): { code: string; rejected: boolean } | null {
  if (failure && typeof failure === "object" && typeof (failure as { code?: unknown }).code === "string") {
    return { code: (failure as { code: string }).code, rejected: (failure as { rejected?: unknown }).rejected === true };
  }
  return null;
}

export class CloudOperation {
  readonly key: string;

  constructor(
    private readonly storage: OperationStorage,
    readonly owner: string,
    readonly operationId: string,
    private readonly deps: CloudDeps = bridgeCloudDeps(),
  ) {
    this.key = keyOf(owner, operationId);
  }

  // The operation ids of the owner's valid records, in storage order.
  static pendingIds(storage: OperationStorage, owner: string, deps: CloudDeps = bridgeCloudDeps()): string[] {
    const keys: string[] = [];
    for (let i = 0; i < storage.length; i += 1) {
      const key = storage.key(i);
      if (key !== null && key.startsWith(cloudOperationPrefix)) keys.push(key);
    }
    const ids: string[] = [];
    for (const key of keys) {
      const parts = parseKey(key);
      if (!parts) {
        discard(storage, key, deps);
        continue;
      }
      if (parts[0] !== owner) continue;
      if (parseRecord(storage.getItem(key), parts[0], parts[1])) ids.push(parts[1]);
      else discard(storage, key, deps);
    }
    return ids;
  }

  pending(): OperationRecord | null {
    const value = this.storage.getItem(this.key);
    if (value === null) return null;
    const record = parseRecord(value, this.owner, this.operationId);
    if (!record) discard(this.storage, this.key, this.deps);
    return record;
  }

  async start(request: Omit<ActionRequest, "id">, onMessage: (message: ActionProgress) => void): Promise<ActionSnapshot> {
    const pending = this.pending();
    if (pending) return getCloudAction(this.owner, pending.actionId, this.deps);
    const actionId = this.deps.uuid();
    const record: OperationRecord = { version: 1, owner: this.owner, operationId: this.operationId, actionId };
    this.storage.setItem(this.key, JSON.stringify(record));
    try {
      return await startCloudAction(this.owner, { ...request, id: actionId }, onMessage, this.deps);
    } catch (failure) {
      const coded = errorCodeOf(failure);
      if (!coded) throw failure;
      // A refused start never ran on the platform: nothing is left to find again.
      if (coded.rejected) this.storage.removeItem(this.key);
      throw coded.code;
    }
  }

  recover(): Promise<ActionSnapshot> {
    const pending = this.pending();
    if (!pending) return Promise.reject(noPendingCloudOperation);
    return getCloudAction(this.owner, pending.actionId, this.deps);
  }

  cancel(): Promise<unknown> {
    const pending = this.pending();
    if (!pending) return Promise.reject(noPendingCloudOperation);
    return cancelCloudAction(this.owner, pending.actionId, this.deps);
  }

  acknowledge(snapshot: Pick<ActionSnapshot, "id" | "status">): void {
    const pending = this.pending();
    if (!pending || pending.actionId !== snapshot.id || snapshot.status === "running") throw cloudOperationNotSettled;
    this.storage.removeItem(this.key);
  }
}

export function operationStorage(): OperationStorage | null {
  return windowStorage() ?? null;
}
