// One capture at a time, from the screen grab through the streamed answer to the held result: the
// state behind the workspace's capture buttons and its pending-capture block. Every asynchronous
// step checks the operation counter first, so a late answer of a cancelled capture changes nothing.
import type { ChannelLike, UnlistenFn } from "../bridge/api";
import { CloudOperation, type CloudDeps, type OperationStorage } from "../cloud/actions";
import type { ActionProgress, ActionSnapshot } from "../records/cloud-actions";
import { captureOperationId, captureOperationOf, hasUsableAnswer, settle, snapshotFailure } from "./cloud-route";
import { captureFailureCategory } from "../diagnostics/categories";
import { retryWithBackoff } from "../sessions/records";
import type { CaptureContent, CaptureResult, CaptureWindow, SessionHistoryTurn } from "../records/capture";
import { StreamingTaskParser, type PreviewTask } from "./stream-parser";
import type { CommandInvoker } from "../bridge/commands";
import { errorText } from "../bridge/errors";

export type CapturePhase = "off" | "ready" | "preparing" | "capturing" | "thinking" | "answered" | "error";
export type CaptureMode = "selection" | "screenInstant";

export interface RecoveredResult {
  batch: CaptureResult;
  projectId: string;
}

export interface CaptureState {
  phase: CapturePhase;
  cloudConfigured: boolean;
  apiKeyConfigured: boolean;
  configurationLoaded: boolean;
  supportedOutputLanguages: string[] | null;
  captureMode: CaptureMode | null;
  captureOperationActive: boolean;
  waitingForSlot: boolean;
  captureMs: number | null;
  recognizedText: string | null;
  textBlockCount: number | null;
  questionPreview: string | null;
  previewTasks: PreviewTask[];
  batch: CaptureResult | null;
  revision: number;
  cancellationRevision: number;
  noContentReturnRevision: number;
  error: string | null;
  recoveredResults: RecoveredResult[];
}

export const initialCaptureState: CaptureState = {
  phase: "off",
  cloudConfigured: false,
  apiKeyConfigured: false,
  configurationLoaded: false,
  supportedOutputLanguages: null,
  captureMode: null,
  captureOperationActive: false,
  waitingForSlot: false,
  captureMs: null,
  recognizedText: null,
  textBlockCount: null,
  questionPreview: null,
  previewTasks: [],
  batch: null,
  revision: 0,
  cancellationRevision: 0,
  noContentReturnRevision: 0,
  error: null,
  recoveredResults: [],
};

export const notConfiguredError = "AI Assistant API is not configured for this build";
export const cancelledErrors: ReadonlySet<string> = new Set(["Screen capture was cancelled", "LOGIN_CANCELLED", "ACTION_CANCELLED"]);
export const previewIntervalMs = 50;

export interface ProgressMessage {
  text?: string;
  reset?: boolean;
}

export interface CaptureDeps {
  invoke: CommandInvoker;
  createChannel: <T>(onmessage: (message: T) => void) => ChannelLike<T>;
  listen: (event: string, handler: () => void) => Promise<UnlistenFn>;
  nextFrame: () => Promise<void>;
  now: () => number;
  track: (event: string, properties: Record<string, unknown>) => void;
  log: (message: string, error?: unknown) => void;
  // The platform route: the sign-in gate, where pending operations are kept, and the cloud client.
  requireSignedIn?: (signal: AbortSignal) => Promise<string>;
  operationStorage?: () => OperationStorage | null;
  cloud?: CloudDeps;
}

interface WaitingAcknowledgement {
  operation: CloudOperation;
  snapshot: ActionSnapshot;
  recoveredFor: string | null;
}

interface ProjectPreparation {
  revision: number;
  preparedRevision: number;
  promise: Promise<void> | null;
}

function samePreview(a: PreviewTask[], b: PreviewTask[]): boolean {
  return (
    a.length === b.length &&
    a.every(
      (task, i) =>
        task.question === b[i].question &&
        task.answer === b[i].answer &&
        (task.quiz === b[i].quiz || JSON.stringify(task.quiz) === JSON.stringify(b[i].quiz)),
    )
  );
}

export class CaptureController {
  private state: CaptureState = initialCaptureState;
  private listeners = new Set<() => void>();
  private operation = 0;
  private inFlight = false;
  private engaged = false;
  private unlisten: UnlistenFn | undefined;
  private mounted = false;
  private preparations = new Map<string, ProjectPreparation>();
  private previewTimer: ReturnType<typeof setTimeout> | undefined;
  private analytics: { end: (outcome: string, error?: string) => void } | null = null;
  private owner: string | null = null;
  private signInAbort: AbortController | null = null;
  private cloudOperation: CloudOperation | null = null;
  private completedSnapshot: ActionSnapshot | null = null;
  private acknowledgements = new Map<string, WaitingAcknowledgement>();
  private recovering = new Set<string>();
  // The owner whose earlier answers of every project were read back in this page's life, and the
  // rereads of those still running then.
  private recoveredOwner: string | null = null;
  private reread: { cancel: () => void } | undefined;

  constructor(private readonly deps: CaptureDeps) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = () => this.state;

  private set(patch: Partial<CaptureState>) {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  mount() {
    this.mounted = true;
    void this.deps
      .listen("byok-settings-changed", () => void this.readStatus(false))
      .then((off) => {
        if (this.mounted) this.unlisten = off;
        else off();
      })
      .catch((error: unknown) => this.deps.log("Could not follow AI settings changes", error));
    void this.readStatus(true);
  }

  unmount() {
    this.mounted = false;
    this.unlisten?.();
    this.unlisten = undefined;
    this.stopInFlight();
    this.reread?.cancel();
    this.reread = undefined;
    this.recoveredOwner = null;
  }

  private async readStatus(first: boolean) {
    try {
      const status = await this.deps.invoke("autopilot_status");
      this.set({
        cloudConfigured: status?.cloudConfigured === true,
        apiKeyConfigured: status?.cloudConfigured === true || status?.apiKeyConfigured === true,
        supportedOutputLanguages: Array.isArray(status?.supportedOutputLanguages) ? status.supportedOutputLanguages : null,
        configurationLoaded: true,
      });
    } catch (error) {
      if (first) this.set({ configurationLoaded: true });
      else this.deps.log("Could not read the AI status", error);
    }
    this.settleEngagement();
    this.recoverForOwner();
  }

  // While engaged and configured, an idle hook is ready; without a route it is in error.
  private settleEngagement() {
    if (!this.engaged || !this.state.configurationLoaded) return;
    if (this.state.apiKeyConfigured) {
      if (this.state.phase === "off" || this.state.phase === "preparing") this.set({ phase: "ready", error: null });
    } else if (this.state.phase !== "error" || this.state.error !== notConfiguredError) {
      this.set({ phase: "error", error: notConfiguredError });
    }
  }

  setEngaged(engaged: boolean) {
    if (engaged === this.engaged) return;
    this.engaged = engaged;
    if (engaged) {
      this.settleEngagement();
      return;
    }
    this.stopInFlight();
    this.set({ phase: "off", captureMode: null, captureOperationActive: false, waitingForSlot: false, error: null });
  }

  private stopInFlight() {
    this.signInAbort?.abort();
    this.signInAbort = null;
    this.operation += 1;
    const wasInFlight = this.inFlight;
    this.inFlight = false;
    clearTimeout(this.previewTimer);
    if (wasInFlight) {
      this.analytics?.end("cancelled");
      const cloud = this.cloudOperation;
      if (cloud) cloud.cancel().catch((error: unknown) => this.deps.log("Cloud operation retained for recovery", error));
      else this.deps.invoke("autopilot_cancel_analysis").catch((error: unknown) => this.deps.log("Could not cancel analysis", error));
    }
  }

  // The signed-in user; results recovered for another user stop waiting here.
  setOwner(owner: string | null) {
    if (owner === this.owner) return;
    this.owner = owner;
    if (owner === null) this.recoveredOwner = null;
    for (const [id, entry] of [...this.acknowledgements]) {
      if (entry.recoveredFor !== null && entry.recoveredFor !== owner) this.acknowledgements.delete(id);
    }
    const kept = this.state.recoveredResults.filter((item) => this.acknowledgements.has(item.batch.cloudAction?.id ?? ""));
    if (kept.length !== this.state.recoveredResults.length) this.set({ recoveredResults: kept });
    this.recoverForOwner();
  }

  // Capture answers that the platform kept or finished while the page was gone (quit, crash,
  // reload) are read back once the route and the signed-in user are known, for every project: at
  // start-up and after an account change, not only at the next capture of the same project, which
  // for a capture from the launcher may never come.
  private recoverForOwner() {
    const owner = this.owner;
    if (!this.mounted || !owner || !this.state.cloudConfigured || this.recoveredOwner === owner) return;
    this.recoveredOwner = owner;
    this.reread?.cancel();
    // Answers still running on the platform are asked for again, 1 s later and then ever less often.
    this.reread = retryWithBackoff(async () => {
      const running = await this.recoverEarlierResults(owner, null);
      if (running > 0 && this.mounted && this.recoveredOwner === owner) throw new Error("answers still running");
    }, () => undefined);
  }

  private storage(): OperationStorage | null {
    return this.deps.operationStorage?.() ?? null;
  }

  private newOperation(owner: string, operationId: string): CloudOperation {
    const storage = this.storage();
    if (!storage || !this.deps.cloud) throw new Error("ACTION_STATE_UNAVAILABLE");
    return new CloudOperation(storage, owner, operationId, this.deps.cloud);
  }

  retryPreparation() {
    this.inFlight = false;
    this.set({ phase: "ready", error: null });
  }

  // Prepares the project's context as long as its revision is ahead of the prepared one.
  prepareProjectContext(projectId: string): Promise<void> {
    let entry = this.preparations.get(projectId);
    if (!entry) {
      entry = { revision: 0, preparedRevision: -1, promise: null };
      this.preparations.set(projectId, entry);
    }
    const prep = entry;
    if (prep.promise) return prep.promise;
    // Nothing new to prepare. (Started anyway, the routine below would finish before it is stored
    // and leave a settled promise behind that every later change would take for a running one.)
    if (prep.preparedRevision >= prep.revision) return Promise.resolve();
    prep.promise = (async () => {
      try {
        while (prep.preparedRevision < prep.revision) {
          const revision = prep.revision;
          await this.deps.invoke("autopilot_prepare", { projectId });
          prep.preparedRevision = revision;
        }
      } finally {
        prep.promise = null;
      }
    })();
    return prep.promise;
  }

  schedulePrepareProjectContext(projectId: string) {
    const entry = this.preparations.get(projectId) ?? { revision: 0, preparedRevision: -1, promise: null };
    this.preparations.set(projectId, entry);
    entry.revision += 1;
    this.prepareProjectContext(projectId).catch((error: unknown) => this.deps.log("Could not prepare AI project context in the background", error));
  }

  async capture(projectId: string, captureMode: CaptureMode, sessionHistory: SessionHistoryTurn[], captureWindow: CaptureWindow = "main") {
    if (!this.engaged || !this.state.apiKeyConfigured || this.inFlight) return;
    const mode = captureMode === "selection" ? "select" : "screen";
    const cloud = this.state.cloudConfigured;
    const started = this.deps.now();
    this.deps.track("mode_operation", { mode, phase: "started" });
    const operation = ++this.operation;
    const current = () => operation === this.operation;
    this.inFlight = true;
    this.cloudOperation = null;
    this.completedSnapshot = null;
    const timings: Record<string, number | undefined> = {};
    let actionId: string | undefined;
    let content: CaptureContent | null = null;
    let ended = false;
    this.analytics = {
      end: (outcome, error) => {
        if (ended) return;
        ended = true;
        const end = this.deps.now();
        const category = outcome === "failed" ? captureFailureCategory(error) : undefined;
        this.deps.track("mode_operation", { mode, phase: outcome, duration_ms: Math.round(end - started), ...(category ? { category } : {}) });
        if (!content || timings.arrived === undefined) return;
        const instant = timings.arrived - content.postCaptureMs;
        const properties: Record<string, unknown> = {
          mode,
          backend: cloud ? "cloud" : "byok",
          phase: outcome,
          post_capture_ms: Math.round(end - instant),
          capture_processing_ms: Math.round(content.postCaptureMs),
          ocr_ms: Math.round(content.ocrMs),
        };
        if (timings.request !== undefined) {
          properties.preparation_ms = Math.round(timings.request - timings.arrived);
          properties.request_ms = Math.round((timings.response ?? end) - timings.request);
        }
        if (timings.firstText !== undefined) {
          properties.first_text_ms = Math.round(timings.firstText - instant);
          if (timings.request !== undefined) properties.request_first_text_ms = Math.round(timings.firstText - timings.request);
        }
        if (actionId) properties.action_id = actionId;
        if (category) properties.category = category;
        this.deps.track("capture_analysis", properties);
      },
    };
    const analytics = this.analytics;
    this.set({
      batch: null,
      captureMode,
      captureOperationActive: true,
      captureMs: null,
      error: null,
      phase: cloud ? "preparing" : "capturing",
      waitingForSlot: false,
      recognizedText: null,
      questionPreview: null,
      textBlockCount: null,
      previewTasks: [],
    });
    try {
      let owner: string | null = null;
      if (cloud) {
        const abort = new AbortController();
        this.signInAbort = abort;
        const requireSignedIn = this.deps.requireSignedIn;
        if (!requireSignedIn) throw new Error("AUTH_REQUIRED");
        owner = await requireSignedIn(abort.signal);
        if (!current()) return;
        const recoveryOwner = owner;
        void this.recoverEarlierResults(recoveryOwner, projectId);
        this.set({ phase: "capturing" });
      }
      await this.deps.nextFrame();
      if (!current()) return;
      // The own-key route prepares the project's context beside the capture; the platform
      // prepares its own.
      const preparation = cloud
        ? Promise.resolve(null)
        : this.prepareProjectContext(projectId).then(
            () => null,
            (error: unknown) => error ?? new Error(""),
          );
      content = await this.deps.invoke("autopilot_capture_content", { captureMode, captureWindow });
      if (!current()) return;
      timings.arrived = this.deps.now();
      this.set({
        captureMs: content.captureMs ?? null,
        phase: "thinking",
        recognizedText: content.recognizedText ?? "",
        textBlockCount: content.textBlockCount ?? null,
      });
      const preparationError = await preparation;
      if (!current()) return;
      if (preparationError !== null) throw preparationError;
      const stream = this.previewStream(current, () => {
        timings.firstText ??= this.deps.now();
      });
      let answer: CaptureResult | null;
      if (cloud && owner) {
        if (!(content.recognizedText ?? "").trim()) {
          this.complete({ status: "text_only", tasks: [], noteTitle: "", summary: "", analysisSource: null, captureKind: mode }, analytics);
          return;
        }
        answer = await this.askPlatform(owner, projectId, content.captureId, sessionHistory, current, stream, timings, (id) => (actionId = id));
      } else {
        timings.request = this.deps.now();
        answer = await this.deps.invoke("autopilot_answer_capture", {
          captureId: content.captureId,
          projectId,
          sessionHistory,
          onProgress: this.deps.createChannel<ProgressMessage>(stream),
        });
        timings.response = this.deps.now();
      }
      if (!answer || !current()) return;
      this.complete({ ...answer, captureKind: mode }, analytics);
    } catch (error) {
      if (!current()) return;
      const text = errorText(error);
      if (cancelledErrors.has(text)) {
        analytics.end("cancelled");
        this.set({ cancellationRevision: this.state.cancellationRevision + 1, error: text, phase: "ready" });
      } else {
        analytics.end("failed", text);
        this.set({ error: text, phase: "error" });
      }
    } finally {
      clearTimeout(this.previewTimer);
      if (current()) {
        this.signInAbort = null;
        this.inFlight = false;
        this.set({ captureOperationActive: false });
      }
    }
  }

  // The request text, the cloud action with its streamed preview, and the validated answer.
  private async askPlatform(
    owner: string,
    projectId: string,
    captureId: string,
    sessionHistory: SessionHistoryTurn[],
    current: () => boolean,
    stream: (message: ProgressMessage) => void,
    timings: Record<string, number | undefined>,
    noteAction: (id: string) => void,
  ): Promise<CaptureResult | null> {
    const text = await this.deps.invoke("autopilot_cloud_input", { captureId, projectId, sessionHistory });
    if (!current()) return null;
    const operation = this.newOperation(owner, captureOperationId(projectId, captureId));
    this.cloudOperation = operation;
    timings.request = this.deps.now();
    const snapshot = await operation.start({ kind: "screen", session_id: null, text }, (message: ActionProgress) => {
      if (!current()) return;
      if (message?.type === "waiting") this.set({ waitingForSlot: message.waiting === true });
      else stream(message);
    });
    timings.response = this.deps.now();
    noteAction(snapshot.id);
    if (!hasUsableAnswer(snapshot)) {
      if (snapshot.status !== "running") settle(operation, snapshot, this.deps.log);
      throw new Error(snapshotFailure(snapshot));
    }
    this.completedSnapshot = snapshot;
    let answer: CaptureResult;
    try {
      if (!snapshot.source) throw new Error("ACTION_SOURCE_UNAVAILABLE");
      answer = await this.deps.invoke("autopilot_cloud_result", {
        captureId,
        generationMs: Math.round(this.deps.now() - timings.request),
        result: snapshot.result,
        source: snapshot.source,
      });
    } catch (error) {
      settle(operation, snapshot, this.deps.log);
      this.completedSnapshot = null;
      throw error;
    }
    return { ...answer, cloudAction: { id: snapshot.id, owner } };
  }

  // Cloud answers of this project (null: of every project) that finished while the page was away:
  // each pending operation in turn, never one that is already being recovered or waits for its
  // acknowledgement. Answers how many were still running (or could not be read) and stay pending.
  private async recoverEarlierResults(owner: string, projectId: string | null): Promise<number> {
    const storage = this.storage();
    if (!storage || !this.deps.cloud) return 0;
    const waiting = new Set([...this.acknowledgements.values()].map((entry) => entry.operation.operationId));
    const found: { id: string; projectId: string; captureId: string }[] = [];
    for (const id of CloudOperation.pendingIds(storage, owner, this.deps.cloud)) {
      const parts = captureOperationOf(id);
      if (!parts || (projectId !== null && parts.projectId !== projectId)) continue;
      if (waiting.has(id) || this.recovering.has(id)) continue;
      found.push({ id, ...parts });
    }
    for (const { id } of found) this.recovering.add(id);
    let pending = 0;
    for (const { id, projectId: project, captureId } of found) {
      try {
        if (!(await this.recoverOne(owner, id, captureId, project))) pending += 1;
      } catch (error) {
        pending += 1;
        this.deps.log("Earlier cloud result remains pending", error);
      } finally {
        this.recovering.delete(id);
      }
    }
    return pending;
  }

  // False while the action still runs: it stays pending.
  private async recoverOne(owner: string, operationId: string, captureId: string, projectId: string): Promise<boolean> {
    const operation = this.newOperation(owner, operationId);
    const snapshot = await operation.recover();
    if (snapshot.status === "running") return false;
    if (!hasUsableAnswer(snapshot) || !snapshot.source) {
      settle(operation, snapshot, this.deps.log);
      return true;
    }
    let answer: CaptureResult;
    try {
      answer = await this.deps.invoke("autopilot_cloud_result", { captureId, generationMs: null, result: snapshot.result, source: snapshot.source });
    } catch (error) {
      settle(operation, snapshot, this.deps.log);
      this.deps.log("Settled an earlier cloud result this client cannot convert", error);
      return true;
    }
    if (answer?.status !== "ok") {
      settle(operation, snapshot, this.deps.log);
      return true;
    }
    if (!this.mounted || this.owner !== owner) return true;
    const batch: CaptureResult = { ...answer, tasks: Array.isArray(answer.tasks) ? answer.tasks : [], captureKind: "screen", cloudAction: { id: snapshot.id, owner } };
    this.acknowledgements.set(snapshot.id, { operation, snapshot, recoveredFor: owner });
    this.set({ recoveredResults: [...this.state.recoveredResults, { batch, projectId }] });
    return true;
  }

  // The workspace has saved the answer of this cloud action: its pending record goes.
  acknowledgeCloudResult(actionId: string) {
    const entry = this.acknowledgements.get(actionId);
    if (!entry) {
      this.deps.log("Cloud result is not waiting for acknowledgement");
      return;
    }
    if (entry.operation.pending()) entry.operation.acknowledge(entry.snapshot);
    this.acknowledgements.delete(actionId);
    const kept = this.state.recoveredResults.filter((item) => item.batch.cloudAction?.id !== actionId);
    if (kept.length !== this.state.recoveredResults.length) this.set({ recoveredResults: kept });
    if (this.completedSnapshot?.id === actionId) {
      this.completedSnapshot = null;
      this.cloudOperation = null;
    }
  }

  // The handler of the progress channel: keeps the streamed text and recomputes the preview at
  // most once per 50 ms, at once after a reset.
  private previewStream(current: () => boolean, onFirstText: () => void) {
    const parser = new StreamingTaskParser();
    let streamed = "";
    let lastRun = -Infinity;
    let scheduled = false;
    const recompute = () => {
      scheduled = false;
      if (!current()) return;
      lastRun = this.deps.now();
      const tasks = parser.parse(streamed);
      if (samePreview(tasks, this.state.previewTasks)) return;
      this.set({ previewTasks: tasks, questionPreview: tasks.length > 0 ? tasks.map((task) => task.question).join("\n\n") : null });
    };
    return (message: ProgressMessage) => {
      if (!current()) return;
      const text = typeof message?.text === "string" ? message.text : "";
      if (text) onFirstText();
      if (message?.reset) {
        streamed = text;
        clearTimeout(this.previewTimer);
        recompute();
        return;
      }
      streamed += text;
      if (scheduled) return;
      const since = this.deps.now() - lastRun;
      if (since >= previewIntervalMs) recompute();
      else {
        scheduled = true;
        this.previewTimer = setTimeout(recompute, previewIntervalMs - since);
      }
    };
  }

  private complete(answer: CaptureResult, analytics: { end: (outcome: string, error?: string) => void }) {
    const kept = this.completedSnapshot;
    if (answer.status !== "ok" && kept && this.cloudOperation) {
      settle(this.cloudOperation, kept, this.deps.log);
      this.completedSnapshot = null;
    }
    if (answer.status === "ok" && kept && this.cloudOperation && answer.cloudAction) {
      this.acknowledgements.set(kept.id, { operation: this.cloudOperation, snapshot: kept, recoveredFor: null });
    }
    if (answer.status === "needs_recapture") throw new Error(answer.summary || "needs_recapture");
    if (answer.status === "text_only") {
      analytics.end("empty");
      const revision = this.state.cancellationRevision + 1;
      this.set({
        batch: null,
        cancellationRevision: revision,
        noContentReturnRevision: revision,
        captureMode: null,
        error: null,
        phase: "ready",
        recognizedText: null,
        questionPreview: null,
        textBlockCount: null,
        previewTasks: [],
      });
      return;
    }
    if (answer.status !== "ok") throw new Error("INVALID_AI_RESULT");
    analytics.end("succeeded");
    this.set({ batch: { ...answer, tasks: Array.isArray(answer.tasks) ? answer.tasks : [] }, phase: "answered", revision: this.state.revision + 1 });
  }

  cancelAnalysis() {
    const wasInFlight = this.inFlight;
    if (wasInFlight) this.deps.track("mode_operation", { mode: this.state.captureMode === "selection" ? "select" : "screen", phase: "stop_requested" });
    this.signInAbort?.abort();
    // A running cloud action ends through its cancelled snapshot, which the platform confirms.
    const cloud = this.cloudOperation;
    if (cloud && wasInFlight) {
      cloud.cancel().catch((error: unknown) => this.deps.log("Cloud cancellation is not confirmed; retain the operation for recovery", error));
      return;
    }
    if (wasInFlight) this.analytics?.end("cancelled");
    this.operation += 1;
    this.inFlight = false;
    clearTimeout(this.previewTimer);
    this.deps.invoke("autopilot_cancel_analysis").catch((error: unknown) => this.deps.log("Could not cancel analysis", error));
    if (this.state.captureOperationActive) {
      this.set({
        cancellationRevision: this.state.cancellationRevision + 1,
        captureMode: null,
        captureOperationActive: false,
        waitingForSlot: false,
        questionPreview: null,
        previewTasks: [],
        error: null,
        phase: this.state.batch ? "answered" : "ready",
      });
    }
  }
}
