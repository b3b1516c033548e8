// The Shortcuts tab: one recorder per action, with the workspace's registration problems beside it.
import { X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { bridge } from "../../bridge/api";
import type { SettingsStateHook } from "../../settings/useSettingsState";
import {
  formatShortcut,
  isAltGrConflict,
  sameShortcut,
  shortcutActionOrder,
  shortcutFromKeyEvent,
  shortcutModifierLabels,
  type ShortcutAction,
} from "../../shortcuts/accelerators";
import { shortcutRecordedEvent, shortcutRecordingEvent } from "../../shortcuts/useGlobalShortcuts";

export interface RegistrationProblem {
  action: string;
  shortcut: string;
  reason: "conflict" | "unavailable";
}

function useShortcutRegistrationStatus(): RegistrationProblem[] {
  const [problems, setProblems] = useState<RegistrationProblem[]>([]);
  useEffect(() => {
    let gone = false;
    let unlisten: (() => void) | undefined;
    bridge()
      .listen<RegistrationProblem[]>("shortcut-registration-status", (event) => {
        if (!gone && Array.isArray(event.payload)) setProblems(event.payload);
      })
      .then((remove) => {
        if (gone) return remove();
        unlisten = remove;
        return bridge()
          .emit("shortcut-registration-status-requested")
          .catch((error: unknown) => console.error("Could not read shortcut registration status", error));
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
  return problems;
}

// How long a recording that ended because the window lost focus still takes a combination the
// workspace passes on: the desktop's grab of that combination is what took the focus, and gives it
// back only when the keys are released.
const heldShortcutGraceMs = 1000;

// A combination the workspace holds as a global shortcut never arrives here as a key press: the
// workspace passes its press on instead (shortcutRecordedEvent) while it knows a recorder records.
// It is told once the answer can be heard, and told again when the recording is over. One relay
// serves the pane's recorders: the recorder that began last takes what comes.
interface HeldShortcutRelay {
  begin(onRecorded: (shortcut: string) => void): void;
  end(afterMs: number): void;
}

interface RelaySession {
  announced: boolean;
  onRecorded: (shortcut: string) => void;
  unlisten?: () => void;
  ending?: ReturnType<typeof setTimeout>;
}

function useHeldShortcutRelay(): HeldShortcutRelay {
  const relay = useMemo<HeldShortcutRelay>(() => {
    let session: RelaySession | null = null;
    // A session is live while it is the relay's current one.
    const finish = (ended: RelaySession) => {
      if (session === ended) session = null;
      ended.unlisten?.();
      if (ended.announced) {
        bridge()
          .emit(shortcutRecordingEvent, false)
          .catch((error: unknown) => console.error("Could not end the shortcut recording", error));
      }
    };
    const end = (afterMs: number) => {
      const ending = session;
      if (!ending) return;
      clearTimeout(ending.ending);
      if (afterMs <= 0) finish(ending);
      else ending.ending = setTimeout(() => finish(ending), afterMs);
    };
    const begin = (onRecorded: (shortcut: string) => void) => {
      if (session) {
        clearTimeout(session.ending);
        session.onRecorded = onRecorded;
        return;
      }
      const started: RelaySession = { announced: false, onRecorded };
      session = started;
      bridge()
        .listen<unknown>(shortcutRecordedEvent, (event) => {
          if (session !== started || event.source !== "main" || typeof event.payload !== "string" || !event.payload) return;
          started.onRecorded(event.payload);
          end(0);
        })
        .then((remove) => {
          if (session !== started) return remove();
          started.unlisten = remove;
          started.announced = true;
          return bridge().emit(shortcutRecordingEvent, true);
        })
        .catch((error: unknown) => console.error("Could not follow the workspace's shortcuts while recording", error));
    };
    return { begin, end };
  }, []);
  useEffect(() => () => relay.end(0), [relay]);
  return relay;
}

function ShortcutRecorder(props: {
  label: string;
  value: string | null;
  platform: string;
  relay: HeldShortcutRelay;
  onChange: (value: string | null) => void;
}) {
  const { t } = useTranslation();
  const [recording, setRecording] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const latest = useRef(props);
  latest.current = props;
  const relay = props.relay;
  // The focus may have gone to the grab of a combination the workspace then passes on.
  const lose = useCallback(() => {
    setRecording(false);
    relay.end(heldShortcutGraceMs);
  }, [relay]);

  useEffect(() => {
    if (!recording) return;
    relay.begin((shortcut) => {
      latest.current.onChange(shortcut);
      setRecording(false);
    });
    const stop = () => {
      setRecording(false);
      relay.end(0);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Tab" && !event.altKey && !event.ctrlKey && !event.metaKey) {
        stop();
        return;
      }
      event.preventDefault();
      event.stopPropagation();
      if (event.key === "Escape") return stop();
      if (event.key === "Backspace" || event.key === "Delete") {
        latest.current.onChange(null);
        return stop();
      }
      const shortcut = shortcutFromKeyEvent(event, latest.current.platform);
      if (shortcut) {
        latest.current.onChange(shortcut);
        stop();
      }
    };
    const onPointer = (event: PointerEvent) => {
      if (!button.current?.contains(event.target as Node)) stop();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("pointerdown", onPointer, true);
    window.addEventListener("blur", lose);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("pointerdown", onPointer, true);
      window.removeEventListener("blur", lose);
    };
  }, [recording, relay, lose]);

  const space = t("settings.shortcuts.space");
  return (
    <div className="shortcut-recorder">
      <button
        ref={button}
        type="button"
        className={["shortcut-recorder-button", recording ? "is-recording" : ""].filter(Boolean).join(" ")}
        aria-label={
          recording ? t("settings.shortcuts.recordingLabel", { label: props.label }) : t("settings.shortcuts.setLabel", { label: props.label })
        }
        onClick={() => setRecording(true)}
        onBlur={() => {
          if (recording) lose();
        }}
      >
        {recording ? t("settings.shortcuts.pressKeys") : formatShortcut(props.value, t("settings.shortcuts.record"), space, props.platform)}
      </button>
      <button
        type="button"
        className="settings-icon-button"
        aria-label={t("settings.shortcuts.clearLabel", { label: props.label })}
        disabled={!props.value}
        onClick={() => props.onChange(null)}
      >
        <X size={16} strokeWidth={2.25} aria-hidden="true" />
      </button>
    </div>
  );
}

export function ShortcutsPane({ hook, platform }: { hook: Pick<SettingsStateHook, "settings" | "updateSettings">; platform: string }) {
  const { t, i18n } = useTranslation();
  const problems = useShortcutRegistrationStatus();
  const relay = useHeldShortcutRelay();
  const [setHere, setSetHere] = useState<ShortcutAction[]>([]);
  const shortcuts = hook.settings.shortcuts;
  const modifiers = new Intl.ListFormat(i18n.language || "en", { type: "disjunction" }).format(shortcutModifierLabels(platform));

  const assign = (action: ShortcutAction, value: string | null) => {
    setSetHere((list) => {
      const rest = list.filter((entry) => entry !== action);
      return isAltGrConflict(value, platform) ? [...rest, action] : rest;
    });
    hook.updateSettings((current) => {
      const next = { ...current.shortcuts };
      for (const other of shortcutActionOrder) {
        if (other !== action && value && sameShortcut(String(next[other] ?? ""), value, platform)) next[other] = null;
      }
      next[action] = value;
      return { ...current, shortcuts: next };
    });
  };

  return (
    <div className="settings-pane settings-shortcuts-pane">
      <section className="settings-section">
        <header className="settings-section-heading">
          <h2>{t("settings.shortcuts.title")}</h2>
          <p>{t("settings.shortcuts.description")}</p>
        </header>
        <div className="settings-panel">
          <div className="shortcut-list">
            {shortcutActionOrder.map((action) => {
              const label = t(`settings.shortcuts.actions.${action}`);
              const value = typeof shortcuts[action] === "string" && shortcuts[action] ? String(shortcuts[action]) : null;
              const problem = problems.find((entry) => entry.action === action && sameShortcut(entry.shortcut, value, platform));
              return (
                <div className="shortcut-row" key={action} data-action={action}>
                  <div className="shortcut-row-copy">
                    <span>{label}</span>
                    {problem ? (
                      <span className="settings-inline-error" role="alert">
                        {t(`settings.shortcuts.${problem.reason}`)}
                      </span>
                    ) : (
                      setHere.includes(action) &&
                      isAltGrConflict(value, platform) && (
                        <span className="settings-inline-notice" role="status">
                          {t("settings.shortcuts.altGrConflict")}
                        </span>
                      )
                    )}
                  </div>
                  <ShortcutRecorder label={label} value={value} platform={platform} relay={relay} onChange={(next) => assign(action, next)} />
                </div>
              );
            })}
          </div>
        </div>
      </section>
      <p className="settings-shortcut-note">{t("settings.shortcuts.note", { modifiers })}</p>
    </div>
  );
}
