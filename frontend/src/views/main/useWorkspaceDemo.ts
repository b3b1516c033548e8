// The Listen demo in the workspace: the demo runs on the workspace's own Listen hook and Listen runs,
// and while it runs the ways out of the workspace ask "Quit demo?" first.
import { useCallback, type RefObject } from "react";
import type { VoiceAssistantHook } from "../../listen/useVoiceAssistant";
import { useDemoExitGuard } from "../../listen-demo/useDemoExitGuard";
import { useListenDemo } from "../../listen-demo/useListenDemo";

export type StartDemoScenario = (scenarioId: string, sameSession: boolean) => Promise<unknown>;

// What the workspace's main area shows for the demo: nothing of its own while the demo does not
// run; the preparing view until a question is selected; then the note, followed by the demo's
// controls. The note is the Listen screen while Listen is engaged, and also while no session is
// shown (a question that failed before its first answer stays on the Listen screen, not the
// launcher); otherwise it is the shown session, the demo's own once its first answer is filed.
export type DemoArea = "none" | "preparing" | "listenNote" | "sessionNote";

export function demoArea(input: { running: boolean; selected: boolean; listenScreen: boolean; sessionShown: boolean }): DemoArea {
  if (!input.running) return "none";
  if (!input.selected) return "preparing";
  return input.listenScreen || !input.sessionShown ? "listenNote" : "sessionNote";
}

export function useWorkspaceDemo(options: {
  voice: VoiceAssistantHook;
  owner: string | null;
  contextId: string;
  // The guarded context save shared with captures and Listen starts: false when it failed (the
  // workspace has shown why) or another save was running.
  saveContext: (contextId: string) => Promise<boolean>;
  // The workspace's start of a demo question's Listen run. Listen's side of the workspace is made
  // after the demo (it needs to know whether the demo runs), so the demo reaches it through a ref.
  startDemoScenario: RefObject<StartDemoScenario | null>;
}) {
  const { startDemoScenario } = options;
  const start = useCallback<StartDemoScenario>(
    async (scenarioId, sameSession) => {
      const run = startDemoScenario.current;
      if (!run) throw new Error("Listen is not ready for the demo");
      return run(scenarioId, sameSession);
    },
    [startDemoScenario],
  );
  const demo = useListenDemo({
    listen: options.voice,
    workspace: { owner: options.owner, contextId: options.contextId, saveContext: options.saveContext, startDemoScenario: start },
  });
  const exitGuard = useDemoExitGuard(demo.running, demo.cancel);
  return { demo, exitGuard };
}
