// The core side of the fake bridge: one per test, shared by every page (window) it serves. It keeps
// a call log, answers commands from handlers, holds the settings record and carries events between
// the pages as the desktop core does.
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { CommandError } from "./fake-core-errors.mjs";
import { FakeContextStore } from "./fake-context.mjs";
import { FakeProviderStore } from "./fake-providers.mjs";
import { FakeAccountStore } from "./fake-account.mjs";
import { FakeUpdates } from "./fake-updates.mjs";
import { idleStatus } from "./fake-listen.mjs";

export { CommandError };

const pageBridge = await readFile(join(import.meta.dirname, "page-bridge.js"), "utf8");

// TOLVEK_E2E_ANSWER_DELAY_MS holds every answer back that long after its handler has run, as a slow
// machine may: a test that checks the page right after seeing the core change then fails every time
// instead of once in a while. It finds such checks; the suite runs without it.
const answerDelayMs = Number(process.env.TOLVEK_E2E_ANSWER_DELAY_MS ?? 0) || 0;
const heldBack = () => (answerDelayMs > 0 ? new Promise((resolve) => setTimeout(resolve, answerDelayMs)) : undefined);

export function defaultSettings() {
  return {
    focusMode: { transparency: 30, darkMode: true, blur: false, width: 560, height: 440, positionX: null, positionY: null },
    application: {
      automaticallyDownloadUpdates: true,
      language: "auto",
      voiceCloudDisclosureAccepted: false,
      stealthIntroductionSeen: false,
      contextHintDismissed: false,
      stealthMode: false,
      theme: "system",
      nativeCrashUpload: true,
    },
    prompter: {
      workspaceContextSidebarOpen: true,
      workspaceContextWidth: 304,
      workspaceHeight: 660,
      workspaceLayoutVersion: 3,
      workspacePinned: false,
      workspaceSidebarOpen: true,
      workspaceSidebarWidth: 256,
      workspaceWidth: 1280,
      workspacePositionX: null,
      workspacePositionY: null,
      workspaceMaximized: false,
    },
    shortcuts: {
      toggleFocusMode: "Alt+Super+O",
      toggleWindow: "Alt+Super+A",
      pinTolvek: "Alt+Super+P",
      autopilotCapture: "Alt+Super+S",
      autopilotScreenCapture: "Alt+Super+C",
      voiceAssistant: "Alt+Super+V",
    },
  };
}

// Settings of a user who has accepted the one-time notice about listening to system audio.
// A sessions file without sessions, as the store first writes it.
export function emptySessions() {
  return { activeSessionId: null, orderInitialized: true, analysisBackfillVersion: 2, seededSessionIds: [], sessions: [] };
}

export function listenAcceptedSettings() {
  const settings = defaultSettings();
  settings.application.voiceCloudDisclosureAccepted = true;
  return settings;
}

// The core's handling of one session mutation, as the sessions store applies it.
export function applyMutation(state, mutation) {
  const sessions = state.sessions;
  const index = (id) => sessions.findIndex((s) => s.id === id);
  switch (mutation.type) {
    case "selectSession":
      if (index(mutation.sessionId) >= 0) state.activeSessionId = mutation.sessionId;
      return;
    case "createSession":
      if (index(mutation.session.id) < 0) {
        sessions.unshift({ ...mutation.session, revision: 1 });
        state.activeSessionId = mutation.session.id;
      }
      return;
    case "updateSession": {
      const at = index(mutation.session.id);
      if (at >= 0) sessions[at] = { ...mutation.session, revision: (sessions[at].revision ?? 0) + 1 };
      return;
    }
    case "renameSession": {
      const at = index(mutation.sessionId);
      if (at >= 0) sessions[at] = { ...sessions[at], title: mutation.title, updatedAt: mutation.updatedAt };
      return;
    }
    case "reorderSessions": {
      const ids = mutation.sessionIds;
      if (new Set(ids).size !== ids.length || ids.some((id) => index(id) < 0) || ids.length === 0) return;
      const sorted = ids.map((id) => sessions[index(id)]);
      let next = 0;
      state.sessions = sessions.map((s) => (ids.includes(s.id) ? sorted[next++] : s));
      return;
    }
    case "deleteSessions": {
      const gone = new Set(mutation.sessionIds);
      const first = sessions.findIndex((s) => gone.has(s.id));
      state.sessions = sessions.filter((s) => !gone.has(s.id));
      if (state.activeSessionId && gone.has(state.activeSessionId)) {
        const n = state.sessions.length;
        state.activeSessionId = n === 0 || first < 0 ? null : state.sessions[Math.min(first, n - 1)].id;
      }
      return;
    }
  }
}

// Two accelerator texts that name the same keys, as the key grab compares them.
function sameCombination(a, b) {
  const parts = (text) => text.toLowerCase().split("+").map((part) => part.trim()).sort().join("+");
  return parts(a) === parts(b);
}

export class FakeCore {
  // `sessions`: the stored sessions state, or null when no sessions file exists yet.
  // `context`: the options of the context store (presets, project contexts, picked files, job pages);
  // `providers`: those of the provider store (routing record, model lists); `account`: those of the
  // account store (signed in with setup done unless a test says otherwise).
  constructor({ locale = "en-US", settings = defaultSettings(), handlers = {}, sessions = null, launchAtLogin = false, context = {}, providers = {}, account = {} } = {}) {
    this.locale = locale;
    // Called with (source, event, payload) for every event, the pages' own included.
    this.eventObservers = [];
    this.sessions = sessions ? structuredClone(sessions) : null;
    this.launchAtLogin = launchAtLogin;
    this.window = { fullscreen: false, maximized: false, visible: true, minimized: false, width: 1168, height: 660, scale: 1 };
    this.settings = structuredClone(settings);
    this.revision = 0;
    this.calls = [];
    this.envelopes = [];
    this.breadcrumbs = [];
    this.pages = new Map();
    this.presented = false;
    this.context = new FakeContextStore(context);
    this.providers = new FakeProviderStore(providers);
    this.account = new FakeAccountStore((source, event, payload, target) => this.emit(source, event, payload, target), account);
    this.handlers = { ...this.defaultHandlers(), ...this.context.handlers(), ...this.providers.handlers(), ...this.account.handlers(this), ...handlers };
    // No update is offered unless a test sets `core.updates` up (fake-updates.mjs).
    this.updates = new FakeUpdates();
    this.handlers = { ...this.updates.handlers(this), ...this.handlers };
  }

  defaultHandlers() {
    return {
      // Listen as a core without the cloud reports it when no session runs; fake-listen.mjs plays
      // the rest of Listen for the tests that use it.
      voice_status: () => idleStatus({ cloudConfigured: false }),
      // The workspace leaves the demo and stops Listen whenever its account or context changes,
      // whether or not either runs.
      voice_stop: () => idleStatus({ cloudConfigured: false }),
      voice_demo_cancel: () => null,
      app_status: () => ({
        platform: "linux",
        contentProtected: false,
        focusable: true,
        windowsBackdrop: false,
        captureShowsBlankWindow: false,
      }),
      "plugin:os|locale": () => this.locale,
      load_settings_state: () => this.stored(),
      save_settings_state: ({ patch }, label) => {
        for (const [section, fields] of Object.entries(patch ?? {})) {
          if (!(section in this.settings)) throw new CommandError("Unknown settings section");
          Object.assign(this.settings[section], fields);
        }
        this.revision += 1;
        void this.emit("core", "settings-changed", this.stored(), null, label);
        return this.stored();
      },
      reset_settings_state: () => {
        this.settings = defaultSettings();
        this.revision += 1;
        void this.emit("core", "settings-reset", this.stored());
        void this.emit("core", "settings-changed", this.stored());
        return this.stored();
      },
      present_workspace_window: (_args, label) => {
        if (label !== "main") throw new CommandError("only the workspace can signal its first render");
        const first = !this.presented;
        this.presented = true;
        return first;
      },
      reveal_workspace_window: (_args, label) => {
        if (label !== "main") throw new CommandError("only the workspace can reveal itself");
        return null;
      },
      present_auxiliary_window: (_args, label) => {
        if (label === "main") throw new CommandError("this window cannot be presented through the ready signal");
        return null;
      },
      reveal_auxiliary_window: (_args, label) => {
        if (label === "main") throw new CommandError("this window cannot be revealed through the ready signal");
        return null;
      },
      telemetry_configuration: () => ({
        enabled: true,
        dsn: "https://public@errors.invalid/1",
        release: "tolvek@0.3.17",
        environment: "production",
        os: "linux",
        arch: "x86_64",
      }),
      telemetry_snapshot: () => ({ user: { id: "installation" }, contexts: { app_state: { window: "test" } }, breadcrumbs: [] }),
      telemetry_heartbeat: () => null,
      "plugin:sentry|envelope": ({ envelope }) => {
        this.envelopes.push(envelope);
        return null;
      },
      "plugin:sentry|breadcrumb": ({ breadcrumb }) => {
        this.breadcrumbs.push(breadcrumb);
        return null;
      },
      "plugin:window|close": () => null,
      "plugin:window|destroy": () => null,
      "plugin:window|set_title": () => null,
      "plugin:window|is_fullscreen": () => this.window.fullscreen,
      "plugin:window|is_maximized": () => this.window.maximized,
      "plugin:window|is_visible": () => this.window.visible,
      "plugin:window|is_minimized": () => this.window.minimized,
      "plugin:window|inner_size": () => ({ width: this.window.width, height: this.window.height }),
      "plugin:window|scale_factor": () => this.window.scale,
      "plugin:app|version": () => "0.3.17",
      "plugin:opener|open_url": () => null,
      system_date_time_preferences: () => ({ locale: "en-GB", hour12: false }),
      initialize_sessions_state: ({ state }) => {
        if (!this.sessions) this.sessions = structuredClone(state);
        return structuredClone(this.sessions);
      },
      apply_sessions_mutations: ({ mutations, initialState }, label) => {
        if (!this.sessions) {
          if (!initialState) throw new CommandError("Sessions storage is not initialized");
          this.sessions = structuredClone(initialState);
        }
        for (const mutation of mutations) applyMutation(this.sessions, mutation);
        void this.emit("core", "sessions-mutated", mutations, null, label);
        return structuredClone(this.sessions);
      },
      select_active_session: ({ sessionId }) => {
        if (!this.sessions?.sessions.some((s) => s.id === sessionId)) throw new CommandError("Unknown session");
        this.sessions.activeSessionId = sessionId;
        void this.emit("core", "sessions-selected", sessionId);
        return null;
      },
      open_settings_window: () => null,
      quit_app: () => null,
      // The core flips the pin, stores it and announces the settings.
      toggle_workspace_pin: () => {
        this.pinned = !this.pinned;
        this.settings.prompter.workspacePinned = this.pinned;
        this.revision += 1;
        void this.emit("core", "settings-changed", this.stored());
        return this.pinned;
      },
      toggle_workspace_window: () => {
        this.windowToggles = (this.windowToggles ?? 0) + 1;
        return null;
      },
      ...this.focusHandlers(),
      get_launch_at_login: () => this.launchAtLogin,
      set_launch_at_login: ({ enabled }) => {
        this.launchAtLogin = enabled === true;
        return this.launchAtLogin;
      },
      debug_backend_status: () => null,
      ...this.captureHandlers(),
    };
  }

  // The capture commands of the core. `this.capture` scripts the next capture: the capture content,
  // the progress messages streamed before the answer, the answer or the error, whether the
  // answer waits for `releaseAnswer()` (or a cancellation) after streaming, and whether the capture
  // content waits for `releaseContent()`.
  captureHandlers() {
    this.capture = {
      status: { cloudConfigured: false, apiKeyConfigured: true, supportedOutputLanguages: null },
      content: { captureId: "capture-1", captureMs: 12, recognizedText: "What is 2 + 2?", textBlockCount: 1, postCaptureMs: 4, ocrMs: 3 },
      contentError: null,
      stream: [],
      result: null,
      error: null,
      hold: false,
      holdContent: false,
      regenerated: null,
    };
    this.shortcutChannels = new Map();
    this.heldElsewhere = [];
    this.opened = [];
    let release = null;
    const waitForRelease = () => new Promise((resolve) => (release = resolve));
    this.releaseAnswer = () => release?.("released");
    let releaseContent = null;
    // With `holdContent`, the capture content waits for this (as the core waits on its overlay).
    this.releaseContent = () => releaseContent?.();
    let capturing = false;
    return {
      autopilot_status: () => this.capture.status,
      autopilot_prepare: () => null,
      autopilot_capture_content: async () => {
        if (capturing) throw new CommandError("CAPTURE_IN_PROGRESS");
        if (this.capture.contentError) throw new CommandError(this.capture.contentError);
        if (this.capture.holdContent) await new Promise((resolve) => (releaseContent = resolve));
        // A cancellation belongs to the capture it was asked for, also when it comes before the
        // answer has started.
        this.cancelled = false;
        return structuredClone(this.capture.content);
      },
      autopilot_answer_capture: async ({ onProgress }, label) => {
        capturing = true;
        try {
          for (const message of this.capture.stream) {
            await this.sendToChannel(label, onProgress.channel, message);
          }
          if (this.capture.hold && !this.cancelled && (await waitForRelease()) === "cancelled") {
            throw new CommandError("Analysis was cancelled");
          }
          if (this.cancelled) throw new CommandError("Analysis was cancelled");
          if (this.capture.error) throw new CommandError(this.capture.error);
          return structuredClone(this.capture.result);
        } finally {
          capturing = false;
        }
      },
      autopilot_cancel_analysis: () => {
        this.cancelled = true;
        release?.("cancelled");
        return null;
      },
      autopilot_regenerate_answer: async ({ questions }) => {
        if (!Array.isArray(questions) || questions.length === 0) throw new CommandError("INVALID_REGENERATION_QUESTIONS");
        return structuredClone(this.capture.regenerated);
      },
      open_answer_link: ({ url }) => {
        if (!/^(https?:\/\/|mailto:)/i.test(url)) throw new CommandError(`Not allowed to open url ${url}`);
        this.opened.push(url);
        return null;
      },
      "plugin:global-shortcut|unregister_all": () => {
        this.shortcutChannels.clear();
        return null;
      },
      // `heldElsewhere`: combinations another program holds; like the key grab, a held combination
      // fails with the text the page tells a taken one by.
      "plugin:global-shortcut|register": ({ shortcuts, handler }, label) => {
        for (const shortcut of shortcuts) {
          const same = (other) => sameCombination(other, shortcut);
          if (this.heldElsewhere.some(same) || [...this.shortcutChannels.keys()].some(same)) {
            throw new CommandError(`HotKey already registered: ${shortcut}`);
          }
          this.shortcutChannels.set(shortcut, { label, channel: handler.channel });
        }
        return null;
      },
    };
  }

  // Focus Mode as the core keeps it: the mode, the window's frame, and a full screen that refuses
  // the switch. `focus.frame` is the window's current frame; the answer is the frame just left.
  focusHandlers() {
    this.focus = { active: false, frame: { width: 1168, height: 660, positionX: 100, positionY: 80 }, dark: null, blur: null, fades: 0 };
    return {
      get_workspace_focus_mode: () => this.focus.active,
      set_workspace_focus_mode: ({ active, geometry, blur }, label) => {
        if (label !== "main") throw new CommandError("Focus Mode is available only for the main window");
        if (this.window.fullscreen) throw new CommandError("Exit full screen before changing Focus Mode");
        if (!geometry || !(geometry.width > 0) || !(geometry.height > 0)) throw new CommandError("invalid geometry");
        const left = this.focus.frame;
        this.focus.active = active === true;
        this.focus.blur = blur === true;
        this.focus.frame = {
          width: geometry.width,
          height: geometry.height,
          positionX: geometry.positionX ?? 300,
          positionY: geometry.positionY ?? 200,
        };
        return left;
      },
      set_workspace_focus_theme: ({ dark }) => {
        this.focus.dark = dark === true;
        return null;
      },
      set_workspace_focus_appearance: ({ blur }) => {
        this.focus.blur = blur === true;
        return null;
      },
      fade_workspace_window: () => {
        this.focus.fades += 1;
        return false;
      },
    };
  }

  // Sends one message on a page's channel, as the core does for progress and shortcut handlers.
  async sendToChannel(label, channel, message) {
    const page = this.pages.get(label);
    await page?.evaluate(([id, m]) => window.__tolvekFakeBridge?.deliverToChannel(id, m), [channel, message]);
  }

  // A press of a registered global shortcut.
  async pressShortcut(accelerator) {
    const target = this.shortcutChannels.get(accelerator);
    if (!target) throw new Error(`Shortcut ${accelerator} is not registered`);
    await this.sendToChannel(target.label, target.channel, { shortcut: accelerator, id: 0, state: "Pressed" });
    await this.sendToChannel(target.label, target.channel, { shortcut: accelerator, id: 0, state: "Released" });
  }

  stored() {
    return { ...structuredClone(this.settings), revision: this.revision };
  }

  async invoke(label, command, wire, headers) {
    const args = wire?.json ?? wire?.raw ?? null;
    // `answered` turns true once the answer leaves for the page.
    const call = { window: label, command, args, headers, answered: false };
    this.calls.push(call);
    const handler = this.handlers[command];
    if (!handler) {
      call.answered = true;
      return { error: `Unknown command ${command}` };
    }
    let answer;
    try {
      answer = { ok: (await handler(args ?? {}, label, headers)) ?? null };
    } catch (error) {
      answer = { error: error instanceof CommandError ? error.value : String(error?.message ?? error) };
    }
    await heldBack();
    call.answered = true;
    return answer;
  }

  // Delivers an event to every page, or to the page with the target label.
  async emit(source, event, payload, target = null) {
    for (const observer of this.eventObservers) observer(source, event, payload);
    await Promise.all(
      [...this.pages].map(async ([label, page]) => {
        if (target && label !== target) return;
        await page
          .evaluate(([e, s, p]) => window.__tolvekFakeBridge?.deliver(e, s, p), [event, source, payload])
          .catch(() => undefined);
      }),
    );
  }

  async attach(page, label) {
    this.pages.set(label, page);
    await page.exposeBinding("__tolvekCoreInvoke", (_source, command, wire, headers) =>
      this.invoke(label, command, wire, headers),
    );
    await page.exposeBinding("__tolvekCoreEmit", (_source, event, payload, target) =>
      this.emit(label, event, payload, target),
    );
    await page.addInitScript({ content: `(${pageBridge})(${JSON.stringify(label)});` });
  }

  // What the core does when its loop has ended: asks every page to save what it holds back and
  // waits for their answers.
  async letPagesSaveBeforeExit(labels) {
    const waiting = new Set(labels);
    const answered = new Promise((resolve) => {
      const observer = (source, event) => {
        if (event !== "app-exit-ready" || !waiting.delete(source) || waiting.size > 0) return;
        this.eventObservers.splice(this.eventObservers.indexOf(observer), 1);
        resolve();
      };
      this.eventObservers.push(observer);
    });
    for (const label of labels) await this.emit("core", "app-exit-requested", null, label);
    await answered;
  }

  commands(label) {
    return this.calls.filter((call) => !label || call.window === label).map((call) => call.command);
  }
}
