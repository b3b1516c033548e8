// What the demo needs from Listen and from the workspace. The demo runs on Listen's own machinery: it
// reads the status the Listen hook holds and asks the workspace to start a Listen run for one demo
// question; everything else (the Listen session, the filing of answers) is Listen's.
// The fields of the held Listen status the demo reads.
export interface DemoListenStatus {
  active: boolean;
  phase: string;
  sessionId: string | null;
  error: string | null;
  demoScenarioId: string | null;
}

// The Listen hook, as far as the demo uses it.
export interface DemoListen {
  state: {
    status: DemoListenStatus;
    // The answer now being filed; null once the last one was filed and acknowledged.
    answer: unknown;
  };
  // The last answer that carried a demo scenario id.
  demoAnswer: { demoScenarioId: string | null } | null;
  stop: () => Promise<unknown>;
}

// The workspace, as far as the demo uses it.
export interface DemoWorkspace {
  // The signed-in user's id, or null.
  owner: string | null;
  // The current context id: the context the demo is prepared from.
  contextId: string;
  // Saves the pending edits of that context through the workspace's guarded save; false when the
  // save failed (the workspace has shown why) or another save was running.
  saveContext: (contextId: string) => Promise<boolean>;
  // Starts a Listen run that plays the scenario: into the run's target session when `sameSession`,
  // else with no target session.
  startDemoScenario: (scenarioId: string, sameSession: boolean) => Promise<unknown>;
}

export interface ListenDemoPort {
  listen: DemoListen;
  workspace: DemoWorkspace;
}
