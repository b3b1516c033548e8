// The page's side of a Listen session: the status the core reports, start, stop and finish (one at a
// time, a stop never refused), and the answers of heard questions, queued and released one by one
// once a stored session holds them. It lives as long as the workspace.
import type { CommandInvoker } from "../bridge/commands";
import type { UnlistenFn } from "../bridge/api";
import type { ListenFn } from "../bridge/live-listen";
import { captureFailureCategory } from "../diagnostics/categories";
import type { SessionHistoryTurn } from "../records/capture";
import type { CoreVoiceStatus, FinishingVoiceAnswer, ListenStatus, VoiceAnswer, VoiceAnswerProgress, VoiceAnswerSettled } from "../records/listen";
import { failureText, initialListenStatus, resetListenStatus, withDeadline, withSteadyDeadline } from "./status";

export interface VoiceAssistantState {
  status: ListenStatus;
  answer: VoiceAnswer | null;
  answerProgress: VoiceAnswerProgress | null;
  answeredQuestion: string | null;
  configurationLoaded: boolean;
  revision: number;
  // Answers a stop left to finish on the platform: each is filed when the core tells it settled.
  finishingAnswers: readonly FinishingVoiceAnswer[];
}

export interface VoiceAssistantDeps {
  invoke: CommandInvoker;
  listen: ListenFn;
  // The signed-in user's id, asking the user to sign in when nobody is; rejects "LOGIN_CANCELLED"
  // when the signal aborts or the user dismisses the sign-in.
  requireSignedIn: (signal: AbortSignal) => Promise<string>;
  // The user id the workspace's account state knows, if any.
  knownUserId: () => string | null;
  track: (event: string, properties: Record<string, unknown>) => void;
  log: (message: string, error: unknown) => void;
  now: () => number;
}

type Operation = "start" | "stop" | "finish" | null;
type Outcome = "succeeded" | "failed" | "cancelled";

// One start, stop or finish as analytics counts it: one "started", any "stop_requested", one end.
class ModeOperation {
  private ended = false;
  private readonly startedAt: number;
  constructor(
    private readonly deps: VoiceAssistantDeps,
    private readonly mode: "listen" | "listen_demo",
  ) {
    this.startedAt = deps.now();
    deps.track("mode_operation", { mode, phase: "started" });
  }
  stopRequested() {
    if (!this.ended) this.deps.track("mode_operation", { mode: this.mode, phase: "stop_requested" });
  }
  end(outcome: Outcome, error?: unknown) {
    if (this.ended) return;
    this.ended = true;
    const properties: Record<string, unknown> = { mode: this.mode, phase: outcome, duration_ms: Math.round(this.deps.now() - this.startedAt) };
    if (outcome === "failed") properties.category = captureFailureCategory(error);
    this.deps.track("mode_operation", properties);
  }
}

const isLoginCancelled = (error: unknown) => failureText(error) === "LOGIN_CANCELLED";

// The streamed answer is redrawn at most this often: the core sends a piece every 50 ms, and each
// redraw parses, lays out and paints the growing answer. The text shown is always the newest.
const progressPaceMs = 100;

export class VoiceAssistant {
  private state: VoiceAssistantState = {
    status: initialListenStatus,
    answer: null,
    answerProgress: null,
    answeredQuestion: null,
    configurationLoaded: false,
    revision: 0,
    finishingAnswers: [],
  };
  private demo: VoiceAnswer | null = null;
  private queue: VoiceAnswer[] = [];
  private operation: Operation = null;
  private stopping = false;
  private stopCount = 0;
  private runningStop: Promise<void> | null = null;
  private abort: AbortController | null = null;
  private cloudOwner: string | null = null;
  private generation = 0;
  private mounted = false;
  private modeOperation: ModeOperation | null = null;
  private unlisten: UnlistenFn[] = [];
  private readonly listeners = new Set<() => void>();
  private readonly progressListeners = new Set<() => void>();
  // When the progress listeners were last told of a piece, and the timer that tells them of the
  // newest one once the pace allows.
  private progressToldAt = -Infinity;
  private progressTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: VoiceAssistantDeps) {}

  // ---- what the page reads

  getState = (): VoiceAssistantState => this.state;
  getDemoAnswer = (): VoiceAnswer | null => this.demo;
  getProgress = (): VoiceAnswerProgress | null => this.state.answerProgress;
  queuedAnswers(): readonly VoiceAnswer[] {
    return this.queue;
  }

  // Everything but the streamed answer text; those pieces come often and only the note reads them.
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  subscribeProgress = (listener: () => void): (() => void) => {
    this.progressListeners.add(listener);
    return () => this.progressListeners.delete(listener);
  };

  private update(patch: Partial<VoiceAssistantState>) {
    const previousError = this.state.status.error;
    this.state = { ...this.state, ...patch };
    const error = this.state.status.error;
    if (error && error !== previousError) this.modeOperation?.end("failed", error);
    for (const listener of [...this.listeners]) listener();
    if ("answerProgress" in patch) this.tellProgress();
  }

  private tellProgress() {
    this.cancelProgressTimer();
    // Only drawn text counts for the pace: the first piece after a cleared answer shows at once.
    this.progressToldAt = this.state.answerProgress ? this.deps.now() : -Infinity;
    for (const listener of [...this.progressListeners]) listener();
  }

  private cancelProgressTimer() {
    if (this.progressTimer === null) return;
    clearTimeout(this.progressTimer);
    this.progressTimer = null;
  }

  // A streamed piece is taken at once (getProgress gives it), and its listeners are told at the
  // pace: pieces that come quicker are drawn together, as the newest of them, once the pace allows.
  // A filed answer, a status out of answering or a stop clears the streamed answer and tells them
  // at once (update); a telling still waiting is dropped then.
  private takeProgress(progress: VoiceAnswerProgress) {
    this.state = { ...this.state, answerProgress: progress };
    if (this.progressTimer !== null) return;
    const wait = this.progressToldAt + progressPaceMs - this.deps.now();
    if (wait <= 0) {
      this.tellProgress();
      return;
    }
    this.progressTimer = setTimeout(() => {
      this.progressTimer = null;
      if (this.mounted) this.tellProgress();
    }, wait);
  }

  private setStatus(status: ListenStatus, extra: Partial<VoiceAssistantState> = {}) {
    this.update({ status, ...extra });
  }

  // ---- mount and unmount

  mount(): void {
    if (this.mounted) return;
    this.mounted = true;
    const live = () => this.mounted;
    const keep = (unlisten: UnlistenFn) => {
      if (this.mounted) this.unlisten.push(unlisten);
      else unlisten();
    };
    const subscribe = <T>(event: string, handler: (payload: T) => void) => {
      this.deps
        .listen<T>(event, (e) => {
          if (live()) handler(e.payload);
        })
        .then(keep, (error: unknown) => this.deps.log(`Could not follow ${event}`, error));
    };
    subscribe<CoreVoiceStatus>("voice-status-changed", (status) => this.takeStatus(status));
    subscribe<VoiceAnswer>("voice-answer", (answer) => this.receiveAnswer(answer, false));
    subscribe<VoiceAnswerProgress>("voice-answer-progress", (progress) => this.receiveProgress(progress));
    subscribe<unknown>("account-changed", () => void this.accountChanged());
    subscribe<VoiceAnswerSettled>("voice-answer-settled", (settled) => void this.answerSettled(settled));
    void this.loadStatus();
  }

  unmount(): void {
    this.abort?.abort();
    this.mounted = false;
    this.generation += 1;
    this.cancelProgressTimer();
    for (const unlisten of this.unlisten.splice(0)) unlisten();
  }

  private async loadStatus() {
    let status: CoreVoiceStatus;
    try {
      status = await this.deps.invoke("voice_status");
    } catch (error) {
      if (!this.mounted) return;
      this.update({ configurationLoaded: true, status: { ...this.state.status, error: failureText(error), phase: "error" } });
      return;
    }
    this.takeStatus(status);
    if (!status.cloudConfigured || !this.mounted) return;
    const generation = this.generation;
    try {
      const owner = this.deps.knownUserId() ?? (await this.deps.invoke("account_me")).profile.user_id;
      if (generation !== this.generation) return;
      await this.collectPending(owner);
    } catch (error) {
      this.logPendingFailure(error);
    }
  }

  private logPendingFailure(error: unknown) {
    if (failureText(error) !== "AUTH_REQUIRED") this.deps.log("Voice recovery remains pending", error);
  }

  // ---- status intake

  takeStatus(status: CoreVoiceStatus): void {
    if (!this.mounted || this.stopping) return;
    const next = withSteadyDeadline(status, this.deps.now(), this.state.status);
    const patch: Partial<VoiceAssistantState> = { status: next, configurationLoaded: true };
    if (next.phase !== "answering") {
      patch.answerProgress = null;
      patch.answeredQuestion = null;
    }
    this.update(patch);
  }

  private takeResult(status: CoreVoiceStatus) {
    if (!this.mounted) return;
    this.setStatus(withDeadline(status, this.deps.now()));
  }

  // ---- start, stop, finish

  async start(projectId: string, sessionHistory: SessionHistoryTurn[], demoScenarioId?: string | null): Promise<void> {
    if (!this.mounted) return;
    if (this.runningStop) {
      const stops = this.stopCount;
      this.setStatus({ ...this.state.status, phase: "connecting" });
      await this.runningStop;
      if (stops !== this.stopCount || !this.mounted) return;
    }
    if (this.operation) return;
    this.operation = "start";
    const operation = new ModeOperation(this.deps, demoScenarioId ? "listen_demo" : "listen");
    this.modeOperation = operation;
    if (demoScenarioId) this.demo = null;
    this.stopping = false;
    this.setStatus({
      ...this.state.status,
      error: null,
      phase: "connecting",
      stopReason: null,
      listenLimit: null,
      listenDeadlineAtMs: null,
      transcript: "",
      demoScenarioId: demoScenarioId ?? null,
    });
    const abort = new AbortController();
    this.abort = abort;
    const gone = () => abort.signal.aborted || this.stopping || !this.mounted;
    try {
      let owner: string | null = null;
      if (this.state.status.cloudConfigured) {
        owner = await this.deps.requireSignedIn(abort.signal);
        if (gone()) {
          operation.end("cancelled");
          return;
        }
        await this.collectPendingLogged(owner);
        if (gone()) {
          operation.end("cancelled");
          return;
        }
      }
      const result = await this.deps.invoke("voice_start", {
        owner,
        projectId,
        sessionHistory,
        ...(demoScenarioId ? { demoScenarioId } : {}),
      });
      if (this.stopping || !this.mounted) {
        operation.end("cancelled");
        return;
      }
      const held = this.state.status;
      const eventWasQuicker = held.sessionId !== null && held.sessionId === result.sessionId && held.listenDeadlineAtMs !== null && !result.listenLimit;
      if (!eventWasQuicker) this.takeResult(result);
      if (result.error) operation.end("failed", result.error);
    } catch (error) {
      const cancelled = isLoginCancelled(error) || this.stopping;
      if (cancelled) operation.end("cancelled");
      else operation.end("failed", error);
      if (!this.stopping && this.mounted) {
        if (isLoginCancelled(error)) this.setStatus(resetListenStatus(this.state.status));
        else this.setStatus({ ...this.state.status, active: false, error: failureText(error), phase: "error", sessionId: null });
      }
    } finally {
      if (this.abort === abort) this.abort = null;
      this.operation = null;
      if (!this.runningStop) this.stopping = false;
    }
  }

  stop(): Promise<void> {
    this.stopCount += 1;
    const startInProgress = this.operation === "start";
    this.modeOperation?.stopRequested();
    if (startInProgress) this.modeOperation?.end("cancelled");
    this.abort?.abort();
    this.stopping = true;
    if (this.mounted) {
      const held = this.state.status;
      const question = held.transcript.trim();
      // The question being answered stays on screen as finishing: the core follows its answer on
      // the platform and tells when it can be collected.
      // A demo's answer ends with its run.
      const left =
        held.phase === "answering" && held.sessionId !== null && !held.demoScenarioId && question !== "" && this.state.answeredQuestion !== held.transcript;
      const finishingAnswers = left ? [...this.state.finishingAnswers, { sessionId: held.sessionId!, question }] : this.state.finishingAnswers;
      this.setStatus(resetListenStatus(held), { answerProgress: null, answeredQuestion: null, finishingAnswers });
    }
    if (this.runningStop) return this.runningStop;
    if (!startInProgress) this.operation = "stop";
    const operation = startInProgress ? null : this.modeOperation;
    const call = this.deps
      .invoke("voice_stop")
      .then(
        (result) => {
          if (result.error) operation?.end("failed", result.error);
          else operation?.end("succeeded");
          this.takeResult(result);
        },
        (error: unknown) => {
          operation?.end("failed", error);
          if (this.mounted) this.setStatus({ ...this.state.status, error: failureText(error), phase: "error" });
        },
      )
      .finally(() => {
        this.runningStop = null;
        // A start that was stopped clears the flag itself, but only once this call has settled, so
        // that a late "listening" status of the stopped run is never taken in.
        if (this.operation === "start") return;
        if (this.operation === "stop") this.operation = null;
        this.stopping = false;
      });
    this.runningStop = call;
    return call;
  }

  async finishCurrentAnswer(): Promise<void> {
    if (this.operation) return;
    this.operation = "finish";
    const operation = this.modeOperation;
    operation?.stopRequested();
    const held = this.state.status;
    this.setStatus(held.phase === "answering" ? { ...held, active: false } : resetListenStatus(held));
    try {
      const result = await this.deps.invoke("voice_finish_current_answer");
      if (result.error) operation?.end("failed", result.error);
      else operation?.end("succeeded");
      this.takeResult(result);
    } catch (error) {
      operation?.end("failed", error);
      if (this.mounted) this.setStatus({ ...this.state.status, error: failureText(error), phase: "error" });
    } finally {
      this.operation = null;
    }
  }

  // ---- answers

  receiveAnswer(incoming: VoiceAnswer, recovered: boolean): void {
    if (!this.mounted) return;
    if (incoming.owner && incoming.owner !== this.cloudOwner) return;
    if (incoming.demoScenarioId) this.demo = incoming;
    const answer: VoiceAnswer = {
      ...incoming,
      batch: incoming.owner ? { ...incoming.batch, cloudAction: { id: incoming.batch.captureId ?? "", owner: incoming.owner } } : incoming.batch,
      ...(recovered ? { recovered: true } : {}),
    };
    if (!recovered && answer.sessionId !== this.state.status.sessionId) return;
    if (!this.queue.some((queued) => queued.batch.captureId === answer.batch.captureId)) this.queue.push(answer);
    const patch: Partial<VoiceAssistantState> = { answerProgress: null };
    if (recovered) patch.finishingAnswers = this.withoutFinishing(answer.sessionId);
    if (!recovered && this.state.status.phase === "answering") patch.answeredQuestion = answer.recognizedText;
    if (this.state.answer === null) {
      patch.answer = this.queue[0] ?? null;
      patch.revision = this.state.revision + 1;
    }
    this.update(patch);
  }

  private receiveProgress(progress: VoiceAnswerProgress) {
    if (!this.mounted || this.stopping) return;
    const status = this.state.status;
    if (progress.sessionId !== status.sessionId || status.phase !== "answering") return;
    this.takeProgress(progress);
  }

  async acknowledgeAnswer(captureId: string): Promise<void> {
    const queued = this.queue.find((answer) => answer.batch.captureId === captureId);
    if (!queued) return;
    if (queued.owner) await this.deps.invoke("cloud_voice_acknowledge", { owner: queued.owner, id: captureId });
    if (!this.mounted) return;
    this.queue = this.queue.filter((answer) => answer !== queued);
    this.update({ answer: this.queue[0] ?? null, revision: this.state.revision + 1 });
  }

  private async collectPending(owner: string) {
    const generation = this.generation;
    this.cloudOwner = owner;
    const answers = await this.deps.invoke("cloud_voice_pending", { owner });
    if (!this.mounted || generation !== this.generation) return;
    for (const answer of answers) this.receiveAnswer(answer, true);
  }

  private withoutFinishing(sessionId: string | null): readonly FinishingVoiceAnswer[] {
    const kept = this.state.finishingAnswers.filter((finishing) => finishing.sessionId !== sessionId);
    return kept.length === this.state.finishingAnswers.length ? this.state.finishingAnswers : kept;
  }

  // An answer left running settled on the platform: a completed one is collected now, one that
  // failed or was cancelled is no longer awaited.
  private async answerSettled(settled: VoiceAnswerSettled) {
    if (!this.cloudOwner || settled.owner !== this.cloudOwner) return;
    if (settled.status !== "completed") {
      this.update({ finishingAnswers: this.withoutFinishing(settled.sessionId) });
      return;
    }
    await this.collectPendingLogged(settled.owner);
  }

  // Collects the owner's pending answers; a failure is only logged, for the next collection to mend.
  private async collectPendingLogged(owner: string) {
    try {
      await this.collectPending(owner);
    } catch (error) {
      this.logPendingFailure(error);
    }
  }

  private async accountChanged() {
    this.generation += 1;
    const generation = this.generation;
    this.cloudOwner = null;
    this.demo = null;
    this.queue = [];
    this.update({ answer: null, revision: this.state.revision + 1, finishingAnswers: [] });
    try {
      const me = await this.deps.invoke("account_me");
      if (generation !== this.generation || !this.mounted) return;
      await this.collectPending(me.profile.user_id);
    } catch (error) {
      this.logPendingFailure(error);
    }
  }
}
