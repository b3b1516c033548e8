// Turns a command's error value into the message a user sees.
import type { Translate, TranslationKey } from "../i18n/keys";
import type { PermissionKind } from "../records/onboarding";

// How the core's message for a missing text recognition language starts (the core holds the same
// phrase as kOcrUnavailablePhrase; a core test keeps the two alike).
export const OCR_UNAVAILABLE_PREFIX = "OCR is unavailable";

export const commandErrorMessageKeys: Readonly<Record<string, TranslationKey>> = {
  LISTEN_ALREADY_ACTIVE: "platformErrors.listenAlreadyActive",
  TRANSCRIPTION_OVERRUN: "platformErrors.transcriptionOverrun",
  AUDIO_CAPTURE_OVERRUN: "platformErrors.transcriptionOverrun",
  AUDIO_OUTPUT_UNAVAILABLE: "platformErrors.audioOutputUnavailable",
  AUDIO_CAPTURE_INTERRUPTED: "platformErrors.audioCaptureInterrupted",
  LISTEN_SYSTEM_SLEEP: "platformErrors.listenSystemSleep",
  STEALTH_CAPTURE_UNAVAILABLE: "platformErrors.stealthCaptureUnavailable",
  ACCOUNT_UNAVAILABLE: "platformErrors.accountUnavailable",
  CAPTURE_IN_PROGRESS: "platformErrors.captureInProgress",
  CAPTURE_TIMED_OUT: "platformErrors.captureTimedOut",
  DOCUMENT_PDF_READER_UNAVAILABLE: "platformErrors.pdfReaderUnavailable",
  SELECTION_EMPTY: "platformErrors.selectionEmpty",
  LISTEN_RECOVERY_STORAGE_ERROR: "platformErrors.listenRecoveryStorage",
  INPUT_TOO_LARGE: "platformErrors.inputTooLarge",
  INVALID_AI_RESULT: "platformErrors.invalidResult",
  DEMO_RETRY_LIMIT: "listenDemo.retryLimit",
  DEMO_EXHAUSTED: "listenDemo.exhausted",
  DEMO_INPUT_LIMIT: "listenDemo.inputLimit",
  DEMO_SCENARIO_UNAVAILABLE: "listenDemo.unavailable",
  LOCAL_TRANSCRIPT_STORAGE_FULL: "transcripts.storageFull",
  CLIENT_UPDATE_REQUIRED: "platformErrors.updateRequired",
  // The local development backend answers these when it was started without the service.
  LOCAL_AI_PROVIDER_NOT_CONFIGURED: "platformErrors.localAiProviderMissing",
  LOCAL_TRANSCRIPTION_NOT_CONFIGURED: "platformErrors.localTranscriptionMissing",
  AUTH_REQUIRED: "platformErrors.signIn",
  ACCOUNT_CHANGED: "platformErrors.signIn",
  NETWORK_UNAVAILABLE: "account.errors.offline",
  PROVIDER_RATE_LIMITED: "platformErrors.providerBusy",
  PROVIDER_CIRCUIT_OPEN: "platformErrors.providerBusy",
  PROVIDER_UNAVAILABLE: "platformErrors.providerBusy",
  PROVIDER_TIMEOUT: "platformErrors.providerBusy",
  PROVIDER_INTERRUPTED: "platformErrors.providerBusy",
  PROVIDER_INCOMPLETE: "platformErrors.providerBusy",
  PROVIDER_NETWORK_ERROR: "platformErrors.providerBusy",
  PROVIDER_ERROR: "platformErrors.providerBusy",
  ACTION_SLOT_BUSY: "account.errors.rateLimited",
  ACTION_QUEUE_FULL: "account.errors.rateLimited",
  RATE_LIMITED: "account.errors.rateLimited",
  RESULT_EXPIRED: "platformErrors.expired",
  CLOUD_ACTION_PENDING: "platformErrors.pending",
  ACTION_NOT_FOUND: "platformErrors.pending",
};

const refusal = "(?:denied|not authorized|permission)";
const screenRefusal = new RegExp(`\\bscreen (?:recording|capture)\\b[\\s\\S]*${refusal}`, "i");
const systemAudioRefusal = new RegExp(`\\bsystem audio\\b[\\s\\S]*${refusal}`, "i");

export function classifyPermissionError(text: string | null | undefined): PermissionKind | null {
  if (!text) return null;
  if (
    text.toUpperCase() === "SCREEN_PERMISSION_DENIED" ||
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
