// The sessions record as the page exchanges it with the core: the notes with the captures of each,
// the active note, and the mutations the page sends.
import type { CaptureRevision, QuizOption } from "./contract.generated";

export interface StoredAnalysisSource {
  model: string;
  provider: string;
}

export interface QuizAnswer {
  options: QuizOption[];
  selectedOptionIds: string[];
}

export type CaptureKind = "select" | "screen" | "capture" | "listen" | "listen_demo";

export interface StoredSession {
  id: string;
  title: string;
  text: string;
  createdAt?: string;
  updatedAt: string;
  contextId?: string;
  readOnly?: boolean;
  revision?: number;
  captureSessionRevisions?: CaptureRevision[];
  cloudActionIds?: string[];
  ownerUserId?: string | null;
  captureSessionStarts?: number[];
  captureSessionTimestamps?: string[];
  captureSessionDurationsMs?: (number | null)[];
  captureSessionKinds?: CaptureKind[];
  captureSessionSources?: (StoredAnalysisSource | null)[];
  captureSessionQuestions?: (string[] | null)[];
  captureSessionQuizzes?: (QuizAnswer[] | null)[];
  captureSessionResponseTimestamps?: (string | null)[];
  captureSessionRecordingIds?: (string | string[] | null)[];
  [field: string]: unknown;
}

export interface SessionsState {
  activeSessionId: string | null;
  orderInitialized: boolean;
  analysisBackfillVersion?: number;
  sessions: StoredSession[];
  seededSessionIds: string[];
  [field: string]: unknown;
}

export type SessionsMutation =
  | { type: "selectSession"; sessionId: string }
  | { type: "createSession"; session: StoredSession }
  | { type: "updateSession"; session: StoredSession }
  | { type: "renameSession"; sessionId: string; title: string; updatedAt: string }
  | { type: "reorderSessions"; sessionIds: string[] }
  | { type: "deleteSessions"; sessionIds: string[] };
