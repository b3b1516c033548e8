// One capture at a time, from the screen grab through the streamed answer to the held result: the
// state behind the workspace's capture buttons and its pending-capture block. Every asynchronous
// step checks the operation counter first, so a late answer of a cancelled capture changes nothing.
import type { ChannelLike, UnlistenFn } from "../bridge/api";
import { captureFailureCategory } from "../diagnostics/categories";
import type { QuizAnswer, StoredAnalysisSource } from "../sessions/model";
import type { CaptureTask } from "../answers/questions";
import type { SessionHistoryTurn } from "./history";
import { StreamingTaskParser, type PreviewTask } from "./stream-parser";

export type CapturePhase = "off" | "ready" | "preparing" | "capturing" | "thinking" | "answered" | "error";
export type CaptureMode = "selection" | "screenInstant";

export interface CaptureResult {
  status: "ok" | "needs_recapture" | "text_only" | string;
  tasks: (CaptureTask & { quiz?: QuizAnswer | null })[];
  noteTitle: string;
  summary: string;
  analysisSource: StoredAnalysisSource | null;
  captureId?: string;
  captureKind?: "select" | "screen";
}

export interface CaptureContent {
  captureId: string;
  captureMs: number;
  recognizedText: string;
  textBlockCount: number;
  postCaptureMs: number;
  ocrMs: number;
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
};

export const notConfiguredError = "AI Assistant API is not configured for this build";
export const cancelledErrors: ReadonlySet<string> = new Set(["Screen capture was cancelled", "LOGIN_CANCELLED", "ACTION_CANCELLED"]);
export const previewIntervalMs = 50;

export interface ProgressMessage {
  text?: string;
  reset?: boolean;
}

export interface CaptureDeps {
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  createChannel: <T>(onmessage: (message: T) => void) => ChannelLike<T>;
  listen: (event: string, handler: () => void) => Promise<UnlistenFn>;
  nextFrame: () => Promise<void>;
  now: () => number;
  track: (event: string, properties: Record<string, unknown>) => void;
  log: (message: string, error?: unknown) => void;
}

interface StatusAnswer {
  cloudConfigured?: boolean;
  apiKeyConfigured?: boolean;
  supportedOutputLanguages?: string[] | null;
}

interface ProjectPreparation {
  revision: number;
  preparedRevision: number;
  promise: Promise<void> | null;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error ?? ""));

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
  }

  private async readStatus(first: boolean) {
    try {
      const status = await this.deps.invoke<StatusAnswer>("autopilot_status");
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
    this.operation += 1;
    const wasInFlight = this.inFlight;
    this.inFlight = false;
    clearTimeout(this.previewTimer);
    if (wasInFlight) {
      this.analytics?.end("cancelled");
      this.deps.invoke("autopilot_cancel_analysis").catch((error: unknown) => this.deps.log("Could not cancel analysis", error));
    }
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

  async capture(projectId: string, captureMode: CaptureMode, sessionHistory: SessionHistoryTurn[], captureWindow = "main") {
    if (!this.engaged || !this.state.apiKeyConfigured || this.inFlight) return;
    const mode = captureMode === "selection" ? "select" : "screen";
    const started = this.deps.now();
    this.deps.track("mode_operation", { mode, phase: "started" });
    const operation = ++this.operation;
    const current = () => operation === this.operation;
    this.inFlight = true;
    const timings: Record<string, number | undefined> = {};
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
          backend: "byok",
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
      phase: "capturing",
      waitingForSlot: false,
      recognizedText: null,
      questionPreview: null,
      textBlockCount: null,
      previewTasks: [],
    });
    try {
      await this.deps.nextFrame();
      if (!current()) return;
      const preparation = this.prepareProjectContext(projectId).then(
        () => null,
        (error: unknown) => error ?? new Error(""),
      );
      content = await this.deps.invoke<CaptureContent>("autopilot_capture_content", { captureMode, captureWindow });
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
      timings.request = this.deps.now();
      const answer = await this.deps.invoke<CaptureResult>("autopilot_answer_capture", {
        captureId: content.captureId,
        projectId,
        sessionHistory,
        onProgress: this.deps.createChannel<ProgressMessage>(stream),
      });
      timings.response = this.deps.now();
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
        this.inFlight = false;
        this.set({ captureOperationActive: false });
      }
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
