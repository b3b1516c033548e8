// A capture as the core exchanges it: the recognised content of the grab, the answered result with
// its tasks, the configuration status, and the recent turns of the note sent with every request.
import type { AutopilotCaptureContentArgs } from "./contract.generated";
import type { QuizAnswer, StoredAnalysisSource } from "./sessions";

// The window a capture is made for; the core knows the workspace alone.
export type CaptureWindow = AutopilotCaptureContentArgs["captureWindow"];

export interface CaptureTask {
  id?: string;
  kind?: string;
  title?: string;
  question?: string;
  answer?: string;
  quiz?: QuizAnswer | null;
}

export interface CaptureResult {
  status: "ok" | "needs_recapture" | "text_only" | string;
  tasks: (CaptureTask & { quiz?: QuizAnswer | null })[];
  noteTitle: string;
  summary: string;
  analysisSource: StoredAnalysisSource | null;
  captureId?: string;
  captureKind?: "select" | "screen";
  // On the platform route: the cloud action that answered, and the account it ran for.
  cloudAction?: { id: string; owner: string };
}

export interface CaptureContent {
  captureId: string;
  captureMs: number;
  recognizedText: string;
  textBlockCount: number;
  postCaptureMs: number;
  ocrMs: number;
}

export interface StatusAnswer {
  cloudConfigured?: boolean;
  apiKeyConfigured?: boolean;
  supportedOutputLanguages?: string[] | null;
}

// The recent questions and answers of a note, sent with every request so that the model knows what
// was asked before.
export interface SessionHistoryTurn {
  question: string;
  answer: string;
}
