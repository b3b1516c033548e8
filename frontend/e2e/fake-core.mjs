// The core side of the fake bridge: one per test, shared by every page (window) it serves. It keeps
// a call log, answers commands from handlers, holds the settings record and carries events between
// the pages as the desktop core does.
import { readFile } from "node:fs/promises";
import { join } from "node:path";

const pageBridge = await readFile(join(import.meta.dirname, "page-bridge.js"), "utf8");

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

export class CommandError {
  constructor(value) {
    this.value = value;
  }
}

export class FakeCore {
  constructor({ locale = "en-US", settings = defaultSettings(), handlers = {} } = {}) {
    this.locale = locale;
    this.settings = structuredClone(settings);
    this.revision = 0;
    this.calls = [];
    this.envelopes = [];
    this.breadcrumbs = [];
    this.pages = new Map();
    this.presented = false;
    this.handlers = { ...this.defaultHandlers(), ...handlers };
  }

  defaultHandlers() {
    return {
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
    };
  }

  stored() {
    return { ...structuredClone(this.settings), revision: this.revision };
  }

  async invoke(label, command, wire, headers) {
    const args = wire?.json ?? wire?.raw ?? null;
    this.calls.push({ window: label, command, args, headers });
    const handler = this.handlers[command];
    if (!handler) return { error: `Unknown command ${command}` };
    try {
      return { ok: (await handler(args ?? {}, label, headers)) ?? null };
    } catch (error) {
      if (error instanceof CommandError) return { error: error.value };
      return { error: String(error?.message ?? error) };
    }
  }

  // Delivers an event to every page, or to the page with the target label.
  async emit(source, event, payload, target = null) {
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

  commands(label) {
    return this.calls.filter((call) => !label || call.window === label).map((call) => call.command);
  }
}
