// Failure categories carried by analytics events, and the command errors that are never crashes.
import { errorCodeHandling, errorCodes } from "../bridge/error-codes";
import { OCR_UNAVAILABLE_PREFIX, classifyPermissionError } from "../bridge/errors";

export const expectedCommandErrors: ReadonlySet<string> = new Set([
  "Screen capture was cancelled",
  ...Object.entries(errorCodes).flatMap(([code, handling]) => (handling.expected ? [code] : [])),
]);

function errorText(error: unknown): string | undefined {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === "object" && typeof (error as { code?: unknown }).code === "string") {
    return (error as { code: string }).code;
  }
  return undefined;
}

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
  const category = errorCodeHandling(text)?.captureCategory;
  if (category) return category;
  if (/^PROVIDER_[A-Z_]+$/.test(text)) return "provider";
  if (classifyPermissionError(text)) return "permission";
  if (text.startsWith(OCR_UNAVAILABLE_PREFIX)) return "ocr_unavailable";
  if (text.startsWith("Could not recognize captured text")) return "ocr";
  if (captureFailurePrefixes.some((prefix) => text.startsWith(prefix))) return "capture";
  return "other";
}

export function signInFailureCategory(error: unknown): string {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : undefined;
  return errorCodeHandling(text)?.signInCategory ?? "other";
}
