// Registration of the workspace's global shortcuts. Every run starts by dropping all grabs, so the
// grabs held always equal the last completed run's successes; runs and the unregistrations of
// superseded runs go through one serial queue so that two runs never interleave.
import { defaultWindowsShortcuts } from "../settings/model";
import { normalizeShortcut, type ShortcutAction } from "./accelerators";

export interface RegistrationFailure {
  action: string;
  shortcut: string;
  reason: "conflict" | "unavailable";
}

export interface ShortcutService {
  // Resolves once the combination is held; onMessage hears "Pressed" and "Released".
  register(accelerator: string, onMessage: (state: string) => void): Promise<void>;
  unregisterAll(): Promise<void>;
  isTaken(error: unknown): boolean;
}

// Tried in this order for an action whose default combination another program holds at start-up.
// The last two are the defaults of toggleFocusMode and toggleWindow, free when no action uses them.
export const fallbackShortcuts = [
  "Alt+Super+E",
  "Alt+Super+I",
  "Alt+Super+J",
  "Alt+Super+N",
  "Alt+Super+Q",
  "Alt+Super+U",
  "Alt+Super+X",
  "Alt+Super+Z",
  "Alt+Super+O",
  "Alt+Super+A",
] as const;

// A run stays current until the shortcuts change or the workspace goes away.
export interface RegistrationRun {
  current: boolean;
}

export interface RunOutcome {
  failures: RegistrationFailure[];
  reassigned: Partial<Record<string, string>>;
}

export function shortcutsKey(shortcuts: Record<string, unknown>): string {
  return JSON.stringify(Object.entries(shortcuts).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
}

// Spares are for the start-up only, and only where the defaults are the "Alt+Super" set: Linux
// shares it with Windows, and desktops there bind some of those combinations themselves.
export function sparesAllowed(platform: string, firstRun: boolean): boolean {
  return firstRun && (platform === "windows" || platform === "linux");
}

// One registration run over the shortcuts section. `press(action)` is looked up at press time.
export async function runRegistration(options: {
  shortcuts: Record<string, unknown>;
  platform: string;
  firstRun: boolean;
  run: RegistrationRun;
  service: ShortcutService;
  press: (action: string) => void;
}): Promise<RunOutcome> {
  const { platform, run, service } = options;
  const entries = Object.entries(options.shortcuts)
    .filter((entry): entry is [string, string] => typeof entry[1] === "string" && entry[1].trim() !== "")
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  const spares = sparesAllowed(platform, options.firstRun);
  const wanted = new Set(entries.map(([, shortcut]) => normalizeShortcut(shortcut, platform)));
  const registered = new Set<string>();
  const failures: RegistrationFailure[] = [];
  const reassigned: Partial<Record<string, string>> = {};

  try {
    await service.unregisterAll();
  } catch (error) {
    console.error("Could not unregister global shortcuts", error);
    return { failures: entries.map(([action, shortcut]) => ({ action, shortcut, reason: "unavailable" })), reassigned };
  }

  const register = (action: string, accelerator: string) =>
    service.register(accelerator, (state) => {
      if (state === "Pressed" && run.current) options.press(action);
    });

  for (const [action, shortcut] of entries) {
    if (!run.current) break;
    const normalized = normalizeShortcut(shortcut, platform);
    if (registered.has(normalized)) {
      failures.push({ action, shortcut, reason: "conflict" });
      console.warn(`Global shortcut ${shortcut} is already assigned to another action`);
      continue;
    }
    try {
      await register(action, shortcut);
      registered.add(normalized);
      continue;
    } catch (error) {
      const reason = service.isTaken(error) ? "conflict" : "unavailable";
      const windowsDefault = defaultWindowsShortcuts[action as ShortcutAction];
      let spare: string | null = null;
      if (reason === "conflict" && spares && run.current && windowsDefault && normalizeShortcut(windowsDefault, platform) === normalized) {
        spare = await findSpare(action, platform, wanted, registered, register, service);
      }
      if (spare) {
        reassigned[action] = spare;
        console.warn(`Global shortcut ${shortcut} is already in use; ${action} now uses ${spare}`);
        continue;
      }
      failures.push({ action, shortcut, reason });
      if (reason === "conflict") console.warn(`Global shortcut ${shortcut} is already in use`);
      else console.error(`Could not register global shortcut ${shortcut}`, error);
    }
  }
  return { failures, reassigned };
}

async function findSpare(
  action: string,
  platform: string,
  wanted: Set<string>,
  registered: Set<string>,
  register: (action: string, accelerator: string) => Promise<void>,
  service: ShortcutService,
): Promise<string | null> {
  for (const candidate of fallbackShortcuts) {
    const normalized = normalizeShortcut(candidate, platform);
    if (wanted.has(normalized) || registered.has(normalized)) continue;
    try {
      await register(action, candidate);
      wanted.add(normalized);
      registered.add(normalized);
      return candidate;
    } catch (error) {
      if (!service.isTaken(error)) return null;
    }
  }
  return null;
}

// The page's one registrar: its queue, whether a run has completed, and the last status.
export function createShortcutRegistrar(service: ShortcutService) {
  let queue: Promise<unknown> = Promise.resolve();
  let firstRun = true;
  let status: RegistrationFailure[] = [];
  const enqueue = <T>(task: () => Promise<T>): Promise<T> => {
    const next = queue.then(task);
    queue = next.catch(() => undefined);
    return next;
  };
  return {
    // Queues a run; resolves with its outcome, or null when it was superseded before it ended.
    schedule(options: { shortcuts: Record<string, unknown>; platform: string; run: RegistrationRun; press: (action: string) => void }) {
      return enqueue(async () => {
        if (!options.run.current) return null;
        const outcome = await runRegistration({ ...options, firstRun, service });
        if (!options.run.current) return null;
        firstRun = false;
        status = outcome.failures;
        return outcome;
      });
    },
    // What a superseded run leaves: nothing held.
    release() {
      return enqueue(() =>
        service.unregisterAll().catch((error: unknown) => console.error("Could not unregister global shortcuts", error)),
      );
    },
    status: () => status,
  };
}

export type ShortcutRegistrar = ReturnType<typeof createShortcutRegistrar>;
