// The workspace's error notice: the localised error text, on one line and at most 140 characters.
import { localizeCommandError } from "../bridge/errors";
import type { Translate } from "../i18n/keys";
import { workspaceNotices, type NoticeStore } from "./notices";

export function shortenNoticeText(text: string): string {
  if ([...text].length <= 140) return text;
  let cut = [...text].slice(0, 139).join("");
  const space = cut.lastIndexOf(" ");
  if (space >= 98) cut = cut.slice(0, space);
  return `${cut.trimEnd()}…`;
}

export function showWorkspaceError(
  error: unknown,
  fallback: string,
  translate: Translate,
  store: NoticeStore = workspaceNotices,
): void {
  const text = error instanceof Error ? error.message : String(error ?? "");
  const localized = localizeCommandError(text, translate).replace(/\s+/g, " ").trim();
  store.show("session", {
    tone: "error",
    durationMs: 6000,
    content: { type: "message", message: shortenNoticeText(localized || fallback) },
  });
}
