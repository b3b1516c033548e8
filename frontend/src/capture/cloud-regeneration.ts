// Regeneration on the platform route: the section's questions asked again as a cloud action whose
// pending record is keyed by the note and section, so that asking again while an earlier action is
// pending reads that action instead of starting another.
import { invokeCommand } from "../bridge/invoke";
import { bridgeCloudDeps, CloudOperation, operationStorage } from "../cloud/actions";
import type { ActionSnapshot } from "../records/cloud-actions";
import { requireSignedInAccount } from "../cloud/sign-in-gate";
import type { StoredSession } from "../records/sessions";
import type { CaptureResult, SessionHistoryTurn } from "../records/capture";
import { hasUsableAnswer, settle, snapshotFailure } from "./cloud-route";

export function regenerationOperationId(noteId: string, sectionIndex: number, questionIndex?: number): string {
  return JSON.stringify(questionIndex === undefined ? ["regenerate", noteId, sectionIndex] : ["regenerate", noteId, sectionIndex, questionIndex]);
}

const log = (message: string, error?: unknown) => console.error(message, error);

export async function askPlatformToRegenerate(
  note: StoredSession,
  sectionIndex: number,
  request: { projectId: string; questions: string[]; sessionHistory: SessionHistoryTurn[] },
  signal?: AbortSignal,
  questionIndex?: number,
): Promise<{ answer: CaptureResult; acknowledge: () => void }> {
  const owner = await requireSignedInAccount(signal, "profile");
  if (note.ownerUserId && note.ownerUserId !== owner) throw new Error("AUTH_REQUIRED");
  const storage = operationStorage();
  if (!storage) throw new Error("ACTION_STATE_UNAVAILABLE");
  const operation = new CloudOperation(storage, owner, regenerationOperationId(note.id, sectionIndex, questionIndex), bridgeCloudDeps());
  const text = await invokeCommand("autopilot_regeneration_input", request);
  if (signal?.aborted) throw new Error("ACTION_CANCELLED");
  const onAbort = () => void operation.cancel().catch((error: unknown) => log("Cloud regeneration retained for recovery", error));
  signal?.addEventListener("abort", onAbort, { once: true });
  let snapshot: ActionSnapshot;
  try {
    snapshot = await operation.start({ kind: "screen", session_id: null, text }, () => undefined);
  } finally {
    signal?.removeEventListener("abort", onAbort);
  }
  if (!hasUsableAnswer(snapshot) || !snapshot.source) {
    if (snapshot.status !== "running") settle(operation, snapshot, log);
    throw new Error(hasUsableAnswer(snapshot) ? "INVALID_AI_RESULT" : snapshotFailure(snapshot));
  }
  let answer: CaptureResult;
  try {
    answer = await invokeCommand("autopilot_cloud_result", { captureId: snapshot.id, generationMs: null, result: snapshot.result, source: snapshot.source });
  } catch (error) {
    settle(operation, snapshot, log, "Could not settle the unusable cloud result");
    throw error;
  }
  const done = snapshot;
  return {
    answer: { ...answer, cloudAction: { id: done.id, owner } },
    acknowledge: () => settle(operation, done, log, "Could not settle the unusable cloud result"),
  };
}
