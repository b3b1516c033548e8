// Closing Settings saves its pending changes first. On Linux as elsewhere: the page-hide save is not
// awaited while a window is destroyed, so a change made just before closing would otherwise be lost.
import { useCallback, useEffect, useRef } from "react";
import { bridge } from "../../bridge/api";
import { currentWindow } from "../../bridge/client";
import { localizeCommandError } from "../../bridge/errors";
import type { Translate } from "../../i18n/keys";
import { windowCloseRequestedEvent } from "../../bridge/window-events";
import type { NoticeStore } from "../../workspace/notices";

export interface CloseGuardDeps {
  flushSettings: () => Promise<void>;
  discardPendingSettings: () => void;
  translate: Translate;
  notices: NoticeStore;
  destroy?: () => Promise<unknown>;
}

export function createCloseGuard(deps: CloseGuardDeps) {
  let handling = false;
  let failedBefore = false;
  const destroy = async () => {
    try {
      await (deps.destroy ?? (() => currentWindow(bridge()).destroy()))();
    } catch (error) {
      console.error("Could not close Settings", error);
    }
  };
  const closeWithoutSaving = () => {
    deps.notices.hide("session");
    deps.discardPendingSettings();
    void destroy();
  };
  return {
    async requestClose(): Promise<void> {
      if (handling) return;
      handling = true;
      try {
        try {
          await deps.flushSettings();
        } catch (error) {
          if (failedBefore) {
            deps.discardPendingSettings();
          } else {
            failedBefore = true;
            const text = error instanceof Error ? error.message : String(error ?? "");
            const message = localizeCommandError(text, deps.translate) || deps.translate("account.errors.failed");
            deps.notices.show("session", {
              tone: "error",
              content: { type: "message", message },
              action: { label: deps.translate("settings.closeWithoutSaving"), onClick: closeWithoutSaving },
            });
            return;
          }
        }
        await destroy();
      } finally {
        handling = false;
      }
    },
  };
}

export function useSettingsCloseGuard(deps: CloseGuardDeps): () => void {
  const latest = useRef(deps);
  latest.current = deps;
  const guard = useRef<ReturnType<typeof createCloseGuard> | null>(null);
  if (!guard.current) {
    guard.current = createCloseGuard({
      flushSettings: () => latest.current.flushSettings(),
      discardPendingSettings: () => latest.current.discardPendingSettings(),
      translate: (key, values) => latest.current.translate(key, values),
      notices: deps.notices,
      destroy: deps.destroy,
    });
  }
  const requestClose = useCallback(() => void guard.current?.requestClose(), []);
  useEffect(() => {
    let gone = false;
    let unlisten: (() => void) | undefined;
    bridge()
      .listen(windowCloseRequestedEvent, () => requestClose())
      .then((remove) => (gone ? remove() : (unlisten = remove)))
      .catch(() => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [requestClose]);
  return requestClose;
}
