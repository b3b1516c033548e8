// The demo's values that follow from its own state and from Listen's: whether the current question
// has been answered, whether it was the last one, and what the question's failures allow.
import { errorIs } from "../bridge/error-codes";
import type { DemoListen } from "./port";

export interface DemoDerivationInput {
  started: boolean;
  // The ids of the prepared questions, in order, and the current one's index.
  scenarioIds: readonly string[];
  index: number;
  error: string | null;
  listen: Pick<DemoListen, "demoAnswer"> & { state: Pick<DemoListen["state"], "status" | "answer"> };
}

export interface DemoDerivation {
  selectedId: string | null;
  answered: boolean;
  finished: boolean;
  canAdvance: boolean;
  limitReached: boolean;
  sessionError: string | null;
  // The demo counts as running for the rest of the workspace: entered and not yet finished.
  running: boolean;
}

function isLimit(error: string | null): boolean {
  return errorIs(error, "DEMO_RETRY_LIMIT") || errorIs(error, "DEMO_EXHAUSTED");
}

export function deriveListenDemo(input: DemoDerivationInput): DemoDerivation {
  const { status, answer } = input.listen.state;
  const selectedId = input.scenarioIds[input.index] ?? null;
  const selected = selectedId !== null;
  // Answered once the answer to this very question has been filed and acknowledged and its Listen
  // session has ended: only then can the next question start a session of its own.
  const answered =
    selected && input.listen.demoAnswer?.demoScenarioId === selectedId && !status.active && (answer === null || answer === undefined);
  const finished = answered && input.index === input.scenarioIds.length - 1;
  const sessionError = selected && status.demoScenarioId === selectedId && status.phase === "error" ? status.error : null;
  return {
    selectedId,
    answered,
    finished,
    canAdvance: answered && !finished,
    limitReached: isLimit(input.error) || (selected && isLimit(status.error)),
    sessionError,
    running: input.started && !finished,
  };
}
