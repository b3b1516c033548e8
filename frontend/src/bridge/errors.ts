// Turns a command's error value into the message a user sees.
import type { Translate, TranslationKey } from "../i18n/keys";
import type { PermissionKind } from "../records/onboarding";
import { errorCodes, errorIs } from "./error-codes";

// How the core's message for a missing text recognition language starts (the core holds the same
// phrase as kOcrUnavailablePhrase; a core test keeps the two alike).
export const OCR_UNAVAILABLE_PREFIX = "OCR is unavailable";

// The message key of every code that has a message of its own wherever a command fails.
export const commandErrorMessageKeys: Readonly<Record<string, TranslationKey>> = Object.fromEntries(
  Object.entries(errorCodes).flatMap(([code, handling]) => (handling.message ? [[code, handling.message]] : [])),
);

const refusal = "(?:denied|not authorized|permission)";
const screenRefusal = new RegExp(`\\bscreen (?:recording|capture)\\b[\\s\\S]*${refusal}`, "i");
const systemAudioRefusal = new RegExp(`\\bsystem audio\\b[\\s\\S]*${refusal}`, "i");

export function classifyPermissionError(text: string | null | undefined): PermissionKind | null {
  if (!text) return null;
  if (
    errorIs(text.toUpperCase(), "SCREEN_PERMISSION_DENIED") ||
    text.toLowerCase().includes("declined tccs for application, window, display capture") ||
    screenRefusal.test(text)
  ) {
    return "screen";
  }
  if (systemAudioRefusal.test(text) || text.toLowerCase().includes("could not request system audio access")) {
    return "systemAudio";
  }
  return null;
}

const sessionLimit = /^LISTEN_SESSION_LIMIT:([1-9][0-9]*)$/;
const codeShape = /^[A-Z][A-Z0-9_]+$/;

export function localizeCommandError(error: string | null | undefined, translate: Translate): string {
  if (!error) return error ?? "";
  const limit = sessionLimit.exec(error);
  if (limit) return translate("platformErrors.listenSessionLimit", { minutes: limit[1] });
  const permission = classifyPermissionError(error);
  if (permission) return translate(`permissionErrors.${permission}`);
  const key = Object.hasOwn(commandErrorMessageKeys, error) ? commandErrorMessageKeys[error] : undefined;
  if (key) return translate(key);
  if (codeShape.test(error)) return translate("platformErrors.unavailable");
  return error;
}

// The text of a failure as the page shows or matches it: an Error's message, a code as it came, and
// nothing for no failure.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : error == null ? "" : String(error);
}
