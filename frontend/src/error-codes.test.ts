import { describe, expect, it } from "vitest";
import { accountErrorKey } from "./account/model";
import { jobImportError } from "./context/job";
import { uploadFailureText } from "./context/materials";
import { captureFailureCategory, expectedCommandErrors, signInFailureCategory } from "./diagnostics/categories";
import type { Translate } from "./i18n/keys";
import { errorCodeHandling, errorIs, type NoCodeLeftOver } from "./bridge/error-codes";
import { localizeCommandError } from "./bridge/errors";
import { catalogueTranslator } from "./test/catalogue";
import { shortenNoticeText } from "./workspace/errors";

// Answers the key itself, so a message can be compared with the key a table gave.
const keyOf = ((key: string) => key) as Translate;
const uploadReason = ((key: string, values?: Record<string, unknown>) =>
  key === "projects.context.uploadErrors.failed" ? String(values?.reason) : key) as Translate;

// What the page did with each code when the screens each held their own table: these are the
// answers the one table must go on giving.
const commandMessages: Record<string, string> = {
  LISTEN_ALREADY_ACTIVE: "platformErrors.listenAlreadyActive",
  TRANSCRIPTION_OVERRUN: "platformErrors.transcriptionOverrun",
  AUDIO_CAPTURE_OVERRUN: "platformErrors.transcriptionOverrun",
  AUDIO_OUTPUT_UNAVAILABLE: "platformErrors.audioOutputUnavailable",
  SOUND_SERVER_NOT_RUNNING: "permissionErrors.soundServerNotRunning",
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

const accountMessages: Record<string, string | null> = {
  LOGIN_CANCELLED: null,
  RATE_LIMITED: "account.errors.rateLimited",
  NETWORK_UNAVAILABLE: "account.errors.offline",
  AUTH_FAILED: "account.errors.authFailed",
  IDENTITY_ALREADY_LINKED: "account.errors.identityAlreadyLinked",
  CALLBACK_PORT_UNAVAILABLE: "account.errors.callbackPortUnavailable",
  NO_DEFAULT_BROWSER: "account.errors.noDefaultBrowser",
  INVALID_AUTH_CALLBACK: "account.errors.loginFailed",
  PROVIDER_AUTH_FAILED: "account.errors.loginFailed",
};

const jobMessages: Record<string, string> = {
  JOB_INVALID_URL: "projects.context.job.invalidLink",
  JOB_TOO_LARGE: "projects.context.job.tooLarge",
  JOB_MULTIPLE_LISTINGS: "projects.context.job.multipleListings",
  JOB_UNSUPPORTED_PAGE: "projects.context.job.unsupportedPage",
};

const uploadReasons: Record<string, string> = {
  DOCUMENT_PDF_NO_TEXT: "projects.context.uploadErrors.pdfText",
  DOCUMENT_PDF_READER_UNAVAILABLE: "projects.context.uploadErrors.pdfReader",
};

const captureCategories: Record<string, string> = {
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

const signInCategories: Record<string, string> = {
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

const expectedCodes = new Set([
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

const everyCode = [
  ...new Set([
    ...Object.keys(commandMessages),
    ...Object.keys(accountMessages),
    ...Object.keys(jobMessages),
    ...Object.keys(uploadReasons),
    ...Object.keys(captureCategories),
    ...Object.keys(signInCategories),
    ...expectedCodes,
  ]),
].sort();

function expectedAccountMessage(code: string): string | null {
  if (Object.hasOwn(accountMessages, code)) return accountMessages[code];
  return code.startsWith("LOGIN_") ? "account.errors.loginFailed" : "account.errors.failed";
}

function expectedCaptureCategory(code: string): string {
  if (Object.hasOwn(captureCategories, code)) return captureCategories[code];
  return code.startsWith("PROVIDER_") ? "provider" : "other";
}

describe("every screen treats each error code as it did", () => {
  it.each(everyCode)("%s", (code) => {
    const command = localizeCommandError(code, keyOf);
    if (code === "SCREEN_PERMISSION_DENIED") expect(command).toBe("permissionErrors.screen");
    else expect(command).toBe(commandMessages[code] ?? "platformErrors.unavailable");
    expect(accountErrorKey(code)).toBe(expectedAccountMessage(code));
    expect(jobImportError(code, keyOf)).toEqual(
      Object.hasOwn(jobMessages, code)
        ? { message: jobMessages[code], retriable: false }
        : { message: "projects.context.job.importFailed", retriable: true },
    );
    expect(uploadFailureText("cv.pdf", code, uploadReason)).toBe(uploadReasons[code] ?? code);
    expect(captureFailureCategory(code)).toBe(expectedCaptureCategory(code));
    expect(signInFailureCategory(code)).toBe(signInCategories[code] ?? "other");
    expect(expectedCommandErrors.has(code)).toBe(expectedCodes.has(code));
  });
});

describe("the code type", () => {
  it("refuses codes the page does not know, at build time", () => {
    // @ts-expect-error a code the core declared and the table neither handles nor ignores
    const leftOver: NoCodeLeftOver<"NEW_CORE_CODE"> = "NEW_CORE_CODE";
    // @ts-expect-error a misspelt code
    const misspelt = errorIs("NETWORK_UNAVAILABLE", "NETWORK_UNAVAILALBE");
    expect([leftOver, misspelt, errorIs("NETWORK_UNAVAILABLE", "NETWORK_UNAVAILABLE")]).toEqual(["NEW_CORE_CODE", false, true]);
    expect(errorCodeHandling("toString")).toBeUndefined();
  });
});

// A failed command's message is shown in a notice cut to 140 characters: in every language each
// message must fit whole, or its end (often what to do about it) is lost.
const catalogues = import.meta.glob<{ default: Record<string, unknown> }>("./i18n/locales/*.json", { eager: true });

describe("failure messages in notices", () => {
  it.each(Object.keys(catalogues))("fit one notice uncut: %s", (file) => {
    const catalogue = catalogues[file].default;
    const translate = catalogueTranslator(catalogue) as Translate;
    const cut = everyCode.map((code) => localizeCommandError(code, translate)).filter((text) => shortenNoticeText(text) !== text);
    expect(cut).toEqual([]);
  });
});
