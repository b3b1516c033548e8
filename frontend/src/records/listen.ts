// Listen as the core reports it: the status of a Listen session, the answers of heard questions
// (live, or kept by the core until a stored session holds them) and the answer streamed so far.
import type { RecoveredVoiceAnswer, VoiceStatus } from "./contract.generated";
import type { CaptureResult } from "./capture";

export type CoreVoiceStatus = VoiceStatus;

// The core's status with the wall-clock time at which the session's time runs out.
export interface ListenStatus extends VoiceStatus {
  listenDeadlineAtMs: number | null;
}

export interface VoiceAnswer {
  projectId: string;
  owner: string | null;
  batch: CaptureResult;
  recognizedText: string;
  sessionId: string;
  demoScenarioId: string | null;
  // Only on answers the core kept: when the recording of their Listen session began.
  recordingStartedAt?: string;
  // Set by the page on answers that came from the core's kept answers.
  recovered?: boolean;
}

export type KeptVoiceAnswer = RecoveredVoiceAnswer;

export interface VoiceAnswerProgress {
  sessionId: string;
  noteTitle: string;
  text: string;
}

// "voice-answer-settled": the platform settled an answer that a stop or a quit left running.
export interface VoiceAnswerSettled {
  owner: string;
  id: string;
  sessionId: string | null;
  status: string;
}

// An answer whose question was on screen when Listen stopped; it is still being made.
export interface FinishingVoiceAnswer {
  sessionId: string;
  question: string;
}

export interface VoiceAudioLevel {
  sessionId: string;
  level: number;
}
