// The page's update state machine: when to look for an update, the download with its progress, the
// update action (download, or restart into the downloaded version after asking) and the retry of the
// step that failed. One controller per workspace or update-required screen; it publishes every
// change to the Settings window, which only mirrors it.
import {
  isWorkspaceState,
  knownVersion,
  updateActionRequestedEvent,
  updateCheckRequestedEvent,
  updateStatusChangedEvent,
  updateStatusRequestedEvent,
  type UpdateActionAnswer,
  type UpdateStatus,
  type UpdateStep,
  type WorkspaceUpdateState,
} from "./status";

export type UpdateCheckAnswer =
  | { status: "disabled" }
  | { status: "upToDate" }
  | { status: "available"; update: { version: string; downloaded: boolean } };

export type DownloadMessage =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export type UpdatePhase = "available" | "downloaded" | "download_failed" | "check_failed" | "install_started" | "install_failed";

export interface UpdateDeps {
  checkForUpdate: () => Promise<UpdateCheckAnswer>;
  // Resolves with the downloaded version; progress arrives through `onMessage` while it runs.
  downloadUpdate: (onMessage: (message: DownloadMessage) => void) => Promise<string>;
  // Installs and restarts: it only ever comes back with an error.
  restartToUpdate: () => Promise<unknown>;
  emit: (event: string, payload?: unknown) => Promise<void>;
  listen: (event: string, handler: () => void) => Promise<() => void>;
  track: (phase: UpdatePhase, version: string | null) => void;
  log: (message: string, error: unknown) => void;
}

export interface UpdateOptions {
  automaticDownload: boolean;
  // Completes when the page may restart (saves done, work stopped).
  prepareForRestart: () => Promise<void>;
  // Whether the user lets the program restart now.
  confirmRestart: () => Promise<boolean>;
}

export const firstCheckDelayMs = 12_000;
export const checkIntervalMs = 4 * 60 * 60 * 1000;

export interface UpdateSnapshot {
  state: WorkspaceUpdateState;
  status: UpdateStatus;
}

export class UpdateController {
  private snapshot: UpdateSnapshot = { state: { status: "hidden" }, status: { status: "hidden" } };
  private readonly subscribers = new Set<() => void>();
  private checking = false;
  private downloading = false;
  private installing = false;
  private retryKind: UpdateStep | null = null;
  private lastFailure: UpdateStep | null = null;
  private readonly sent = new Set<string>();
  private options: UpdateOptions;
  private stops: (() => void)[] = [];
  // Each start's own: a listener that stands only after its start was stopped is removed at once.
  private generation = 0;

  constructor(
    private readonly deps: UpdateDeps,
    options: UpdateOptions,
  ) {
    this.options = options;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.subscribers.add(listener);
    return () => {
      this.subscribers.delete(listener);
    };
  };

  getSnapshot = (): UpdateSnapshot => this.snapshot;

  // The schedule (first check after 12 s, then every 4 hours and whenever the network returns) and
  // the Settings window's requests. Answers the remover.
  start(): () => void {
    const generation = ++this.generation;
    const first = setTimeout(() => void this.check(false), firstCheckDelayMs);
    const every = setInterval(() => void this.check(false), checkIntervalMs);
    const online = () => void this.check(false);
    this.stops.push(
      () => clearTimeout(first),
      () => clearInterval(every),
    );
    if (typeof window !== "undefined") {
      window.addEventListener("online", online);
      this.stops.push(() => window.removeEventListener("online", online));
    }
    const requests: [string, () => void][] = [
      [updateCheckRequestedEvent, () => void this.check(true)],
      [updateActionRequestedEvent, () => void this.runUpdateAction()],
      [updateStatusRequestedEvent, () => this.publish(this.snapshot.state)],
    ];
    for (const [event, handler] of requests) {
      this.deps.listen(event, handler).then(
        (remove) => {
          if (generation !== this.generation) remove();
          else this.stops.push(remove);
        },
        (error: unknown) => this.deps.log("Could not listen for Tolvek update requests", error),
      );
    }
    return () => this.stop();
  }

  stop(): void {
    this.generation += 1;
    for (const stop of this.stops.splice(0)) stop();
  }

  // New inputs from the page; turning automatic downloads on downloads an offered version at once.
  setOptions(options: UpdateOptions): void {
    const turnedOn = options.automaticDownload && !this.options.automaticDownload;
    this.options = options;
    const state = this.snapshot.state;
    if (turnedOn && state.status === "available") void this.download(state.version);
  }

  async check(manual: boolean): Promise<void> {
    if (this.downloading) {
      if (manual) this.publish(this.snapshot.state);
      return;
    }
    if (this.checking || this.installing) return;
    this.checking = true;
    try {
      if (manual) this.publish({ status: "checking" });
      let answer: UpdateCheckAnswer;
      try {
        answer = await this.deps.checkForUpdate();
      } catch (error) {
        this.checkFailed(manual, error);
        return;
      }
      if (answer.status !== "available") {
        const result: UpdateStatus = answer.status === "disabled" ? { status: "disabled" } : { status: "upToDate" };
        this.publish(manual ? result : { status: "hidden" }, { status: "hidden" }, result);
        return;
      }
      const { version, downloaded } = answer.update;
      this.trackOnce("available", version);
      if (downloaded) {
        this.publish({ status: "ready", version });
        return;
      }
      this.publish({ status: "available", version });
      if (this.options.automaticDownload) await this.download(version);
    } finally {
      this.checking = false;
    }
  }

  private checkFailed(manual: boolean, error: unknown): void {
    this.deps.log("Could not check for a Tolvek update", error);
    this.trackOnce("check_failed", null);
    this.lastFailure = "check";
    const state = this.snapshot.state;
    const version = knownVersion(state);
    // A scheduled check that fails while a version is known leaves what the user sees alone.
    if (!manual && version !== null) return;
    if (!(state.status === "error" && state.version !== null)) this.retryKind = "check";
    this.publish({ status: "error", version });
  }

  async download(version: string): Promise<void> {
    if (this.downloading) return;
    this.downloading = true;
    let total = 0;
    let length: number | null = null;
    try {
      this.publish({ status: "downloading", version, progress: null });
      const onMessage = (message: DownloadMessage) => {
        if (message.event === "Started") {
          length = message.data.contentLength;
          this.publish({ status: "downloading", version, progress: length !== null && length > 0 ? 0 : null });
        } else if (message.event === "Progress") {
          total += message.data.chunkLength;
          const progress = length !== null && length > 0 ? Math.min(100, Math.round((total / length) * 100)) : null;
          this.publish({ status: "downloading", version, progress });
        }
      };
      const downloaded = await this.deps.downloadUpdate(onMessage);
      this.publish({ status: "ready", version: downloaded });
      this.trackOnce("downloaded", downloaded);
    } catch (error) {
      this.deps.log("Could not download the Tolvek update", error);
      this.trackOnce("download_failed", version);
      this.retryKind = "download";
      this.lastFailure = "download";
      this.publish({ status: "error", version });
    } finally {
      this.downloading = false;
    }
  }

  // From the toolbar button, the Settings window or the update-required screen.
  async runUpdateAction(): Promise<UpdateActionAnswer> {
    if (this.installing) return this.answer();
    this.lastFailure = null;
    let state = this.snapshot.state;
    let installAllowed = true;
    if (state.status === "error") {
      // A failed check or download is retried by a fresh check; a failed install is installed again.
      installAllowed = this.retryKind === "install";
      await this.check(false);
      state = this.snapshot.state;
    }
    if (state.status === "available") {
      await this.download(state.version);
      return this.answer();
    }
    if (state.status !== "ready" || !installAllowed) return this.answer();
    const version = state.version;
    this.installing = true;
    try {
      if (!(await this.options.confirmRestart())) return this.answer();
      this.trackOnce("install_started", version);
      await this.options.prepareForRestart();
      await this.deps.restartToUpdate();
    } catch (error) {
      this.deps.log("Could not install the Tolvek update", error);
      this.trackOnce("install_failed", version);
      this.retryKind = "install";
      this.lastFailure = "install";
      this.publish({ status: "error", version });
    } finally {
      this.installing = false;
    }
    return this.answer();
  }

  private answer(): UpdateActionAnswer {
    const state = this.snapshot.state;
    return { failure: state.status === "error" ? (this.lastFailure ?? this.retryKind) : null, state };
  }

  // The status view takes every record but "hidden"; the state takes the override, or the record
  // when it is a state; the Settings window gets the record.
  private publish(record: UpdateStatus, override?: WorkspaceUpdateState, statusRecord: UpdateStatus = record): void {
    const status = statusRecord.status !== "hidden" ? statusRecord : this.snapshot.status;
    const state = override ?? (isWorkspaceState(record) ? record : this.snapshot.state);
    this.snapshot = { state, status };
    for (const listener of [...this.subscribers]) listener();
    this.deps.emit(updateStatusChangedEvent, record).catch((error: unknown) => this.deps.log("Could not publish the Tolvek update status", error));
  }

  private trackOnce(phase: UpdatePhase, version: string | null): void {
    const key = `${phase}\u0000${version ?? ""}`;
    if (this.sent.has(key)) return;
    this.sent.add(key);
    try {
      this.deps.track(phase, version);
    } catch {
      // Analytics never change the flow.
    }
  }
}
