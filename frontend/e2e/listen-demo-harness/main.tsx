// A page for the browser tests of the Listen demo: the demo's own hook, views and dialogs, mounted
// on a small stand-in for the workspace and its Listen hook that talk to the fake core through the
// page's bridge, as the workspace does. The stand-in keeps only what the demo reads: the Listen
// status from voice_start and the status events, and each answer held until it is listed on the
// page and acknowledged.
import i18next from "i18next";
import { StrictMode, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { bridge } from "../../src/bridge/api";
import { installBridge } from "../../src/bridge/install";
import { invokeCommand } from "../../src/bridge/invoke";
import english from "../../src/i18n/locales/en.json";
import { DemoExitDialog } from "../../src/listen-demo/DemoExitDialog";
import { ListenDemoControls } from "../../src/listen-demo/ListenDemoControls";
import { ListenDemoNoticeDialog } from "../../src/listen-demo/ListenDemoNoticeDialog";
import { ListenDemoRecording } from "../../src/listen-demo/ListenDemoRecording";
import { ListenDemoTrigger } from "../../src/listen-demo/ListenDemoTrigger";
import type { DemoListenStatus, ListenDemoPort } from "../../src/listen-demo/port";
import { useDemoExitGuard } from "../../src/listen-demo/useDemoExitGuard";
import { useListenDemo } from "../../src/listen-demo/useListenDemo";
import "../../src/styles/index.css";

installBridge();

const owner = "user-1";
const idle: DemoListenStatus = { active: false, phase: "idle", sessionId: null, error: null, demoScenarioId: null };

interface Answer {
  batch: { captureId: string };
  recognizedText: string;
  sessionId: string;
  demoScenarioId: string | null;
}

function useStandInListen() {
  const [status, setStatus] = useState<DemoListenStatus>(idle);
  const [answer, setAnswer] = useState<Answer | null>(null);
  const [demoAnswer, setDemoAnswer] = useState<Answer | null>(null);
  const [filed, setFiled] = useState<Answer[]>([]);
  const stopping = useRef(false);

  useEffect(() => {
    const removers: Promise<() => void>[] = [
      bridge().listen<DemoListenStatus>("voice-status-changed", (event) => {
        if (!stopping.current) setStatus(event.payload);
      }),
      bridge().listen<Answer>("voice-answer", (event) => {
        if (event.payload.demoScenarioId) setDemoAnswer(event.payload);
        setAnswer(event.payload);
      }),
    ];
    return () => removers.forEach((remove) => void remove.then((off) => off()));
  }, []);

  // Filing: the answer shows on the page, and is released once the core has acknowledged it.
  useEffect(() => {
    if (!answer) return;
    setFiled((list) => [...list, answer]);
    invokeCommand("cloud_voice_acknowledge", { owner, id: answer.batch.captureId }).then(
      () => setAnswer(null),
      (failure: unknown) => console.error("Could not acknowledge the answer", failure),
    );
  }, [answer]);

  const start = useCallback(async (contextId: string, scenarioId: string) => {
    stopping.current = false;
    setDemoAnswer(null);
    setStatus((current) => ({ ...current, error: null, phase: "connecting", demoScenarioId: scenarioId }));
    try {
      const result = await invokeCommand("voice_start", { owner, projectId: contextId, sessionHistory: [], demoScenarioId: scenarioId });
      if (!stopping.current) setStatus(result);
    } catch (failure) {
      setStatus((current) => ({ ...current, active: false, error: String(failure), phase: "error", sessionId: null }));
    }
  }, []);

  const stop = useCallback(async () => {
    stopping.current = true;
    setStatus((current) => ({ ...idle, demoScenarioId: current.demoScenarioId }));
    try {
      setStatus(await invokeCommand("voice_stop"));
    } finally {
      stopping.current = false;
    }
  }, []);

  return { state: { status, answer }, demoAnswer, stop, start, filed };
}

function Harness() {
  const listen = useStandInListen();
  const [contextId, setContextId] = useState("ctx-1");
  const [opened, setOpened] = useState<string[]>([]);
  const { start: startListen } = listen;
  const port: ListenDemoPort = useMemo(
    () => ({
      listen,
      workspace: {
        owner,
        contextId,
        saveContext: async () => true,
        startDemoScenario: (scenarioId: string) => startListen(contextId, scenarioId),
      },
    }),
    [listen, contextId, startListen],
  );
  const demo = useListenDemo(port);
  const guard = useDemoExitGuard(demo.running, demo.cancel);
  const badge = <span className="workspace-note-mode is-listen">Listen Demo</span>;
  const note = (
    <ol className="harness-note" aria-label="Answers">
      {listen.filed.map((answer) => (
        <li key={answer.batch.captureId}>{answer.recognizedText}</li>
      ))}
    </ol>
  );

  return (
    <main data-context-id={contextId}>
      <nav className="harness-toolbar">
        <button type="button" onClick={() => guard.request(() => invokeCommand("open_settings_window").then(() => setOpened((list) => [...list, "settings"])))}>
          Open Settings
        </button>
        <button type="button" onClick={() => guard.request(() => setContextId((id) => `${id}+`))}>
          New session
        </button>
      </nav>
      <ListenDemoRecording demo={demo} />
      {!demo.started ? (
        <section aria-label="Launcher">
          <ListenDemoTrigger disabled={false} onStart={() => void demo.start()} />
        </section>
      ) : !demo.selected ? (
        <ListenDemoControls demo={demo} badge={badge} />
      ) : (
        <section aria-label="Note">
          {note}
          <ListenDemoControls demo={demo} badge={badge} />
        </section>
      )}
      <footer className="harness-footer">
        {demo.running ? (
          <button type="button" onClick={() => void demo.cancel()}>
            {i18n.t("listenDemo.quit")}
          </button>
        ) : (
          <span>Listen, Capture, Select</span>
        )}
      </footer>
      <output aria-label="Opened">{opened.join(" ")}</output>
      <ListenDemoNoticeDialog notice={demo.notice} onClose={demo.closeNotice} />
      <DemoExitDialog guard={guard} />
    </main>
  );
}

const i18n = i18next.createInstance();
void i18n.init({ lng: "en", interpolation: { escapeValue: false }, resources: { en: { translation: english } } }).then(() =>
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <I18nextProvider i18n={i18n}>
        <Harness />
      </I18nextProvider>
    </StrictMode>,
  ),
);
