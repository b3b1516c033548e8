// The workspace's notice about shortcuts that could not be registered: shown once per list of
// failures, and only when no other notice is up (it waits for that one to end).
import { useEffect, useRef, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { workspaceNotices } from "../workspace/notices";
import { formatShortcut } from "./accelerators";
import type { RegistrationFailure } from "./registration";

export const shortcutsNoticeMs = 10000;

export function useShortcutUnavailableNotice(status: RegistrationFailure[], platform: string, openSettings: () => void): void {
  const { t } = useTranslation();
  const notice = useSyncExternalStore(workspaceNotices.subscribe, workspaceNotices.snapshot);
  const shown = useRef<string | null>(null);
  const latest = useRef(openSettings);
  latest.current = openSettings;
  const listKey = JSON.stringify(status);
  const empty = status.length === 0;
  const noticeUp = notice !== null;

  useEffect(() => {
    if (empty) {
      shown.current = null;
      workspaceNotices.hide("shortcuts");
      return;
    }
    if (noticeUp || shown.current === listKey) return;
    shown.current = listKey;
    const failures = JSON.parse(listKey) as RegistrationFailure[];
    const space = t("settings.shortcuts.space");
    const shortcuts = failures.map((failure) => formatShortcut(failure.shortcut, failure.shortcut, space, platform)).join(", ");
    workspaceNotices.show("shortcuts", {
      tone: "error",
      durationMs: shortcutsNoticeMs,
      content: { type: "message", message: t("settings.shortcuts.unavailableNotice", { shortcuts }) },
      action: {
        label: t("settings.title"),
        onClick: () => {
          workspaceNotices.hide("shortcuts");
          latest.current();
        },
      },
    });
  }, [empty, noticeUp, listKey, platform, t]);
}
