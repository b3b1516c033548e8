// The platform route of a capture: how a finished cloud action becomes a capture answer, and which
// pending cloud operations belong to a project's captures.
import type { CloudOperation } from "../cloud/actions";
import type { ActionSnapshot } from "../records/cloud-actions";

// The failure of a snapshot that carries no usable answer. Only a cancelled action counts as a
// cancellation; one that failed or ended without a result without saying why is a failure.
export function snapshotFailure(snapshot: ActionSnapshot): string {
  if (snapshot.error_code) return snapshot.error_code;
  if (snapshot.status === "running") return "CLOUD_ACTION_PENDING";
  if (snapshot.status === "cancelled") return "ACTION_CANCELLED";
  return "INVALID_AI_RESULT";
}

export function hasUsableAnswer(snapshot: ActionSnapshot): snapshot is ActionSnapshot & { result: string } {
  return snapshot.status === "completed" && snapshot.result !== null && snapshot.result !== undefined;
}

export function captureOperationId(projectId: string, captureId: string): string {
  return JSON.stringify([projectId, captureId]);
}

// The project and capture of an operation id made for a capture, or null.
export function captureOperationOf(operationId: string): { projectId: string; captureId: string } | null {
  try {
    const parsed: unknown = JSON.parse(operationId);
    if (Array.isArray(parsed) && parsed.length === 2 && typeof parsed[0] === "string" && typeof parsed[1] === "string") {
      return { projectId: parsed[0], captureId: parsed[1] };
    }
  } catch {
    // Another kind of operation (a regeneration) or a damaged id.
  }
  return null;
}

// The capture id of an operation id made for a capture of this project, or null.
export function captureIdOf(operationId: string, projectId: string): string | null {
  const parts = captureOperationOf(operationId);
  return parts && parts.projectId === projectId ? parts.captureId : null;
}

// Removes the record of a settled action; a failure only leaves it for a later recovery.
export function settle(operation: CloudOperation, snapshot: ActionSnapshot, log: (message: string, error?: unknown) => void, message = "Could not settle a cloud result") {
  try {
    operation.acknowledge(snapshot);
  } catch (error) {
    log(message, error);
  }
}
