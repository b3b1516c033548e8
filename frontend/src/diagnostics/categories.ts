// Failure categories carried by analytics events, and the command errors that are never crashes.
import { OCR_UNAVAILABLE_PREFIX, classifyPermissionError } from "../bridge/errors";

export const expectedCommandErrors: ReadonlySet<string> = new Set([
  "Screen capture was cancelled",
  "LOGIN_CANCELLED",
  "ACTION_CANCELLED",
  "AUTH_REQUIRED",
  "CLIENT_UPDATE_REQUIRED",
  "SELECTION_EMPTY",
  "DOCUMENT_PDF_NO_TEXT",
  "CAPTURE_IN_PROGRESS",
  "JOB_INVALID_URL",
  "JOB_UNSUPPORTED_PAGE",
  "JOB_MULTIPLE_LISTINGS",
  "JOB_TOO_LARGE",
]);

function errorText(error: unknown): string | undefined {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === "object" && typeof (error as { code?: unknown }).code === "string") {
    return (error as { code: string }).code;
  }
  return undefined;
}

const captureCodes: Record<string, string> = {
  NETWORK_UNAVAILABLE: "network",
  RATE_LIMITED: "rate_limit",
  ACTION_SLOT_BUSY: "rate_limit",
  ACTION_QUEUE_FULL: "rate_limit",
  AUTH_REQUIRED: "auth",
  CLIENT_UPDATE_REQUIRED: "update_required",
  SELECTION_EMPTY: "empty_selection",
  STEALTH_CAPTURE_UNAVAILABLE: "stealth",
  SCREEN_PERMISSION_DENIED: "permission",
};

const captureFailurePrefixes = [
  "Install Tolvek with its Windows installer",
  "Could not enable physical screen coordinates",
  "The screen capture thread failed",
  "Screen capture failed",
  "No desktop is available for capture",
  "Could not access the desktop",
  "Could not allocate a screen capture context",
  "Could not select the screen capture bitmap",
  "The selected screen area is empty or outside the desktop",
  "Could not restore window capture protection",
];

export function captureFailureCategory(error: unknown): string {
  const text = errorText(error);
  if (text === undefined) return "other";
  if (Object.hasOwn(captureCodes, text)) return captureCodes[text];
  if (/^PROVIDER_[A-Z_]+$/.test(text)) return "provider";
  if (classifyPermissionError(text)) return "permission";
  if (text.startsWith(OCR_UNAVAILABLE_PREFIX)) return "ocr_unavailable";
  if (text.startsWith("Could not recognize captured text")) return "ocr";
  if (captureFailurePrefixes.some((prefix) => text.startsWith(prefix))) return "capture";
  return "other";
}

const signInCodes: Record<string, string> = {
  NETWORK_UNAVAILABLE: "network",
  RATE_LIMITED: "rate_limit",
  AUTH_FAILED: "auth",
  PROVIDER_AUTH_FAILED: "auth",
  BROWSER_UNAVAILABLE: "browser",
  LOGIN_ATTEMPT_EXPIRED: "expired",
  LOGIN_ATTEMPT_MISSING: "expired",
  INVALID_AUTH_CALLBACK: "callback",
  INVALID_AUTH_RESPONSE: "callback",
  CALLBACK_PORT_UNAVAILABLE: "callback",
  LOGIN_CANCELLED: "cancelled",
  IDENTITY_ALREADY_LINKED: "identity_linked",
  AUTH_UNAVAILABLE: "unavailable",
};

export function signInFailureCategory(error: unknown): string {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : undefined;
  return text !== undefined && Object.hasOwn(signInCodes, text) ? signInCodes[text] : "other";
}
