// Draws the window's visible notice into the document body, outside the layout.
import { AudioLines, CircleAlert, Eye, EyeOff, Pin, PinOff, RefreshCw, WifiOff } from "lucide-react";
import { useSyncExternalStore } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { workspaceNotices, type NoticeKind, type NoticeStore } from "./notices";
import type { TranslationKey } from "../i18n/keys";

function NoticeIcon({ kind }: { kind: NoticeKind }) {
  const props = { size: 16, "aria-hidden": true } as const;
  switch (kind) {
    case "unstealth":
      return <Eye {...props} />;
    case "pin":
      return <Pin {...props} />;
    case "unpin":
      return <PinOff {...props} />;
    case "listen":
    case "listenWarning":
      return <AudioLines {...props} />;
    case "session":
    case "shortcuts":
      return <CircleAlert {...props} />;
    case "update":
      return <RefreshCw {...props} />;
    case "offline":
      return <WifiOff {...props} />;
    default:
      return <EyeOff {...props} className="workspace-stealth-icon" />;
  }
}

const standardTextKeys: Partial<Record<NoticeKind, TranslationKey>> = {
  unstealth: "prompter.chrome.stealthModeOffNotice",
  pin: "prompter.chrome.pinNotice",
  unpin: "prompter.chrome.unpinNotice",
  listen: "prompter.chrome.listenModeNotice",
};

export function WorkspaceNoticeHost({
  captureShowsBlankWindow,
  contentProtected = true,
  store = workspaceNotices,
  inline = false,
}: {
  captureShowsBlankWindow: boolean;
  // False where the system cannot keep windows out of other programs' captures (X11): the Stealth
  // notice then says what Stealth still does instead of promising what it cannot.
  contentProtected?: boolean;
  store?: NoticeStore;
  // Drawn in place (the Settings window places it under its toolbar) instead of into the body.
  inline?: boolean;
}) {
  const { t } = useTranslation();
  const notice = useSyncExternalStore(store.subscribe, store.snapshot);
  if (!notice) return null;
  const stealthKey: TranslationKey = !contentProtected
    ? "prompter.chrome.stealthUnavailableNotice"
    : captureShowsBlankWindow
      ? "prompter.chrome.stealthModeBlankWindowNotice"
      : "prompter.chrome.stealthModeNotice";
  const message =
    notice.content.type === "message" ? notice.content.message : t(standardTextKeys[notice.kind] ?? stealthKey);
  const error = notice.tone === "error";
  const classes = [
    "workspace-mode-toast",
    notice.persistent ? "is-persistent" : "",
    error ? "is-error" : "",
    notice.exiting ? "is-exiting" : "",
  ].filter(Boolean);
  const element = (
    <div
      className={classes.join(" ")}
      role={error ? "alert" : "status"}
      aria-live={error ? "assertive" : "polite"}
      data-notice-kind={notice.kind}
      onPointerEnter={() => store.pause(notice.id)}
      onPointerLeave={() => store.resume(notice.id)}
      onClick={() => {
        if (!notice.persistent) store.dismiss(notice.id);
      }}
    >
      <span className="workspace-mode-toast-icon">
        <NoticeIcon kind={notice.kind} />
      </span>
      <span className="workspace-mode-toast-content">
        <span className="workspace-mode-toast-message">{message}</span>
      </span>
      {notice.action && (
        <button
          type="button"
          className="workspace-mode-toast-action"
          onClick={(event) => {
            event.stopPropagation();
            notice.action?.onClick();
          }}
        >
          {notice.action.label}
        </button>
      )}
    </div>
  );
  return inline ? element : createPortal(element, document.body);
}
