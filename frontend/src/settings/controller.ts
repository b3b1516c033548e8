// One window's copy of the settings record: the confirmed core record with this window's unsent
// changes on top, saved in debounced batches with at most one save in flight. A change whose request
// the core cannot even read is held: still shown, never sent again as it is, and reported in the
// snapshot, so that it cannot block the changes after it.
import { saveWhenLeaving } from "../bridge/exit-saves";
import type { BridgeEvent, UnlistenFn } from "../bridge/api";
import { listenWhileLive } from "../bridge/live-listen";
import { isUnreadableRequestRefusal } from "../bridge/well-formed";
import {
  applyPatch,
  defaultSettingsState,
  diffSettings,
  isEmptyPatch,
  mergePatches,
  withoutRevision,
} from "./model";
import type { SettingsPatch, SettingsState, StoredSettings } from "../records/settings";
import type { CommandInvoker } from "../bridge/commands";

export const settingsSaveDelayMs = 100;

function withoutFields(patch: SettingsPatch, drop: SettingsPatch): SettingsPatch {
  const kept: SettingsPatch = {};
  for (const [name, section] of Object.entries(patch)) {
    const rest = Object.fromEntries(Object.entries(section).filter(([field]) => !(drop[name] && field in drop[name])));
    if (Object.keys(rest).length > 0) kept[name] = rest;
  }
  return kept;
}

export interface SettingsPreview {
  settings: SettingsState;
  patch: SettingsPatch;
  sourceId: string;
}

export interface SettingsDeps {
  invoke: CommandInvoker;
  listen<T>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn>;
  emit(event: string, payload: unknown): Promise<void>;
  platform(): Promise<string>;
  newId(): string;
}

export interface SettingsOptions {
  // A window without a way to discard its changes (the workspace) would otherwise resend a refused
  // change with every later save, so that none of its later changes could ever be stored. With this
  // set, a change refused twice in a row is dropped and the newer changes go on without it.
  dropRepeatedlyRefused?: boolean;
}

export interface SettingsSnapshot {
  settings: SettingsState;
  isLoaded: boolean;
  resetRevision: number;
  // Set while a change is held on this page because the core could not read it: what to tell the user.
  saveError: string | null;
}

export function unsavedSettingMessage(error: unknown): string {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
  return `A setting could not be saved and stays only in this window until you change it again: ${text}`;
}

export class SettingsStateController {
  private confirmed: SettingsState = defaultSettingsState();
  private acceptedRevision = -1;
  private pendingPatch: SettingsPatch = {};
  private inFlightPatch: SettingsPatch = {};
  // Fields the core could not read; laid under the pending ones, never sent again as they are.
  private heldPatch: SettingsPatch = {};
  private inFlightSave: Promise<void> | undefined;
  private saveTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly sourceId: string;
  private snapshot: SettingsSnapshot;
  private readonly listeners = new Set<() => void>();
  private unlisteners: UnlistenFn[] = [];
  private ended = false;
  private generation = 0;
  private stopLeavingSaves: (() => void) | undefined;

  private lastRefused: SettingsPatch | undefined;

  constructor(
    private readonly deps: SettingsDeps,
    private readonly options: SettingsOptions = {},
  ) {
    this.sourceId = deps.newId();
    this.snapshot = { settings: this.confirmed, isLoaded: false, resetRevision: 0, saveError: null };
  }

  get id(): string {
    return this.sourceId;
  }

  getSnapshot = (): SettingsSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private publish(next: Partial<SettingsSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...next };
    for (const listener of this.listeners) listener();
  }

  private rebuild(): void {
    this.publish({
      settings: applyPatch(this.confirmed, mergePatches(this.heldPatch, this.inFlightPatch, this.pendingPatch)),
    });
  }

  private accept(record: StoredSettings | null | undefined): void {
    if (record && typeof record.revision === "number" && record.revision >= this.acceptedRevision) {
      this.acceptedRevision = record.revision;
      this.confirmed = withoutRevision({ ...record });
    }
    this.rebuild();
  }

  async start(): Promise<void> {
    const generation = ++this.generation;
    this.ended = false;
    const live = () => !this.ended && this.generation === generation;
    this.stopLeavingSaves?.();
    this.stopLeavingSaves = saveWhenLeaving(() => this.flush());
    const subscribe = <T>(event: string, handler: (payload: T) => void) =>
      listenWhileLive<T>(
        (name, h) => this.deps.listen(name, h),
        event,
        live,
        handler,
        (unlisten) => this.unlisteners.push(unlisten),
        () => undefined,
      );
    await Promise.all([
      subscribe<StoredSettings>("settings-changed", (record) => this.accept(record)),
      subscribe<SettingsPreview>("settings-preview-changed", (preview) => this.receivePreview(preview)),
      subscribe<StoredSettings>("settings-reset", (record) => {
        this.accept(record);
        this.publish({ resetRevision: this.snapshot.resetRevision + 1 });
      }),
    ]);
    const platform = await this.deps.platform().catch(() => "unknown");
    if (!live()) return;
    if (this.acceptedRevision === -1) {
      this.confirmed = { ...this.confirmed, shortcuts: defaultSettingsState(platform).shortcuts };
      this.rebuild();
    }
    try {
      const record = await this.deps.invoke("load_settings_state");
      if (live()) this.accept(record);
    } catch (error) {
      console.error("Could not load Tolvek settings", error);
    }
    if (live()) this.publish({ isLoaded: true });
  }

  private receivePreview(preview: SettingsPreview | null | undefined): void {
    if (!preview || preview.sourceId === this.sourceId || !preview.patch) return;
    this.publish({
      settings: applyPatch(this.snapshot.settings, mergePatches(preview.patch, this.inFlightPatch, this.pendingPatch)),
    });
  }

  private sendPreview(settings: SettingsState, patch: SettingsPatch, failure: string): void {
    Promise.resolve()
      .then(() => this.deps.emit("settings-preview-changed", { settings, patch, sourceId: this.sourceId }))
      .catch((error: unknown) => console.error(failure, error));
  }

  update = (updater: (current: SettingsState) => SettingsState): void => {
    const current = this.snapshot.settings;
    const next = updater(current);
    if (next === current) return;
    const difference = diffSettings(current, next);
    this.pendingPatch = mergePatches(this.pendingPatch, difference);
    // A held field changed again is sent again, in its new form.
    this.heldPatch = withoutFields(this.heldPatch, difference);
    if (isEmptyPatch(this.heldPatch) && this.snapshot.saveError !== null) this.publish({ saveError: null });
    this.publish({ settings: next });
    this.sendPreview(next, difference, "Could not preview Tolvek settings");
    this.restartTimer();
  };

  private restartTimer(): void {
    this.cancelTimer();
    this.saveTimer = setTimeout(() => {
      this.saveTimer = undefined;
      this.flush().catch((error: unknown) => console.error("Could not save Tolvek settings", error));
    }, settingsSaveDelayMs);
  }

  private cancelTimer(): void {
    if (this.saveTimer !== undefined) clearTimeout(this.saveTimer);
    this.saveTimer = undefined;
  }

  private startSave(): Promise<void> {
    const taken = this.pendingPatch;
    this.pendingPatch = {};
    this.inFlightPatch = taken;
    const save = this.deps
      .invoke("save_settings_state", { patch: taken })
      .then(
        (record) => {
          this.inFlightPatch = {};
          this.lastRefused = undefined;
          this.accept(record);
        },
        async (error: unknown) => {
          this.inFlightPatch = {};
          if (isUnreadableRequestRefusal(error)) {
            await this.saveFieldByField(taken, error);
            return;
          }
          const repeated = this.options.dropRepeatedlyRefused ? this.repeatedlyRefused(taken) : {};
          this.lastRefused = taken;
          if (!isEmptyPatch(repeated)) {
            console.error("Could not save Tolvek settings", error);
            this.pendingPatch = mergePatches(withoutFields(taken, repeated), this.pendingPatch);
            this.rebuild();
            // The valid changes that rode along are sent again at once, not at the next change.
            if (!isEmptyPatch(this.pendingPatch) && !this.ended) this.restartTimer();
          } else {
            this.pendingPatch = mergePatches(taken, this.pendingPatch);
          }
          throw error;
        },
      )
      .finally(() => {
        this.inFlightSave = undefined;
      });
    this.inFlightSave = save;
    return save;
  }

  // An unreadable patch: each field is sent once on its own, so that only the fields the core cannot
  // read stay behind (held), while the others are stored or, on another failure, kept pending.
  private async saveFieldByField(taken: SettingsPatch, refusal: unknown): Promise<void> {
    const fields: SettingsPatch[] = [];
    for (const [name, section] of Object.entries(taken))
      for (const [field, value] of Object.entries(section)) fields.push({ [name]: { [field]: value } });
    let unreadable: unknown = fields.length === 1 ? refusal : undefined;
    for (const single of fields) {
      if (fields.length > 1) {
        this.inFlightPatch = single;
        try {
          const record = await this.deps.invoke("save_settings_state", { patch: single });
          this.inFlightPatch = {};
          this.accept(record);
          continue;
        } catch (error) {
          this.inFlightPatch = {};
          if (!isUnreadableRequestRefusal(error)) {
            this.pendingPatch = mergePatches(single, this.pendingPatch);
            continue;
          }
          unreadable ??= error;
        }
      }
      // Not held when the user has changed the field again meanwhile: the newer value goes instead.
      const newer = withoutFields(single, this.pendingPatch);
      this.heldPatch = mergePatches(this.heldPatch, newer);
    }
    if (unreadable !== undefined && !isEmptyPatch(this.heldPatch)) {
      console.error("Could not save Tolvek settings; the core could not read a change, which stays in this window", unreadable);
      this.publish({ saveError: unsavedSettingMessage(unreadable) });
    }
    this.rebuild();
    if (!isEmptyPatch(this.pendingPatch) && !this.ended) this.restartTimer();
  }

  // The fields of this refused patch that the previous refusal carried with the same values.
  private repeatedlyRefused(taken: SettingsPatch): SettingsPatch {
    const previous = this.lastRefused;
    if (!previous) return {};
    const repeated: SettingsPatch = {};
    for (const [name, section] of Object.entries(taken)) {
      for (const [field, value] of Object.entries(section)) {
        if (previous[name] && field in previous[name] && Object.is(previous[name][field], value)) {
          (repeated[name] ??= {})[field] = value;
        }
      }
    }
    return repeated;
  }

  flush = async (): Promise<void> => {
    this.cancelTimer();
    while (this.inFlightSave || !isEmptyPatch(this.pendingPatch)) {
      const save = this.inFlightSave ?? this.startSave();
      await save;
    }
  };

  discard = (): void => {
    this.cancelTimer();
    this.pendingPatch = {};
    this.heldPatch = {};
    if (this.snapshot.saveError !== null) this.publish({ saveError: null });
    const previous = this.snapshot.settings;
    const confirmed = this.confirmed;
    this.publish({ settings: confirmed });
    const difference = diffSettings(previous, confirmed);
    if (!isEmptyPatch(difference)) this.sendPreview(confirmed, difference, "Could not restore Tolvek settings preview");
  };

  reset = async (): Promise<void> => {
    await this.flush();
    this.accept(await this.deps.invoke("reset_settings_state"));
  };

  end(): void {
    this.ended = true;
    for (const unlisten of this.unlisteners) unlisten();
    this.unlisteners = [];
    this.stopLeavingSaves?.();
    this.stopLeavingSaves = undefined;
    if (this.saveTimer !== undefined) this.flush().catch(() => undefined);
  }
}
