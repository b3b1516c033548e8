// The error codes the page acts on, and what each screen does with each one. A screen reads its
// column here rather than keeping its own list, so a code cannot mean one thing on one screen and be
// forgotten on another.
import type { TranslationKey } from "../i18n/keys";
import type { DeclaredErrorCode } from "../records/contract.generated";

export type CaptureFailureCategory =
  | "network"
  | "rate_limit"
  | "auth"
  | "update_required"
  | "empty_selection"
  | "stealth"
  | "permission";

export type SignInFailureCategory =
  | "network"
  | "rate_limit"
  | "auth"
  | "browser"
  | "expired"
  | "callback"
  | "cancelled"
  | "identity_linked"
  | "unavailable";

export interface ErrorCodeHandling {
  // The message of a failed command wherever the page shows one.
  readonly message?: TranslationKey;
  // The sign-in and account screens' own message; null shows none at all.
  readonly accountMessage?: TranslationKey | null;
  // The job import's message.
  readonly jobMessage?: TranslationKey;
  // The reason a failed upload of a material gives.
  readonly uploadMessage?: TranslationKey;
  // The failure categories of the capture and sign-in analytics events.
  readonly captureCategory?: CaptureFailureCategory;
  readonly signInCategory?: SignInFailureCategory;
  // An answer the user caused or expects (a cancel, a refused input), never reported as a crash.
  readonly expected?: true;
  // Whether trying again may help; a job import that failed otherwise offers a retry.
  readonly retriable?: boolean;
  // A failed deletion question that itself shows no deletion can be pending on this device.
  readonly noPendingDeletion?: true;
}

const providerBusy = { message: "platformErrors.providerBusy" } as const;
const loginFailed = "account.errors.loginFailed" as const;

const errorCodeTable = {
  // Listen and its audio
  LISTEN_ALREADY_ACTIVE: { message: "platformErrors.listenAlreadyActive" },
  TRANSCRIPTION_OVERRUN: { message: "platformErrors.transcriptionOverrun" },
  AUDIO_CAPTURE_OVERRUN: { message: "platformErrors.transcriptionOverrun" },
  AUDIO_OUTPUT_UNAVAILABLE: { message: "platformErrors.audioOutputUnavailable" },
  SOUND_SERVER_NOT_RUNNING: { message: "permissionErrors.soundServerNotRunning" },
  AUDIO_CAPTURE_INTERRUPTED: { message: "platformErrors.audioCaptureInterrupted" },
  LISTEN_SYSTEM_SLEEP: { message: "platformErrors.listenSystemSleep" },
  LISTEN_RECOVERY_STORAGE_ERROR: { message: "platformErrors.listenRecoveryStorage" },
  LOCAL_TRANSCRIPT_STORAGE_FULL: { message: "transcripts.storageFull" },
  // The core releases a kept answer only once a stored session holds it; the page saves and retries.
  CLOUD_RESULT_NOT_SAVED: { message: "listen.answerNotSaved" },
  DEMO_RETRY_LIMIT: { message: "listenDemo.retryLimit" },
  DEMO_EXHAUSTED: { message: "listenDemo.exhausted" },
  DEMO_INPUT_LIMIT: { message: "listenDemo.inputLimit" },
  DEMO_SCENARIO_UNAVAILABLE: { message: "listenDemo.unavailable" },

  // Screen capture
  STEALTH_CAPTURE_UNAVAILABLE: { message: "platformErrors.stealthCaptureUnavailable", captureCategory: "stealth" },
  CAPTURE_IN_PROGRESS: { message: "platformErrors.captureInProgress", expected: true },
  CAPTURE_TIMED_OUT: { message: "platformErrors.captureTimedOut" },
  SELECTION_EMPTY: { message: "platformErrors.selectionEmpty", captureCategory: "empty_selection", expected: true },
  SCREEN_PERMISSION_DENIED: { captureCategory: "permission" },

  // Documents and the job of a context
  DOCUMENT_PDF_READER_UNAVAILABLE: {
    message: "platformErrors.pdfReaderUnavailable",
    uploadMessage: "projects.context.uploadErrors.pdfReader",
  },
  DOCUMENT_PDF_NO_TEXT: { uploadMessage: "projects.context.uploadErrors.pdfText", expected: true },
  JOB_INVALID_URL: { jobMessage: "projects.context.job.invalidLink", expected: true, retriable: false },
  JOB_TOO_LARGE: { jobMessage: "projects.context.job.tooLarge", expected: true, retriable: false },
  JOB_MULTIPLE_LISTINGS: { jobMessage: "projects.context.job.multipleListings", expected: true, retriable: false },
  JOB_UNSUPPORTED_PAGE: { jobMessage: "projects.context.job.unsupportedPage", expected: true, retriable: false },

  // AI requests and their answers
  INPUT_TOO_LARGE: { message: "platformErrors.inputTooLarge" },
  INVALID_AI_RESULT: { message: "platformErrors.invalidResult" },
  // The local development backend answers these when it was started without the service.
  LOCAL_AI_PROVIDER_NOT_CONFIGURED: { message: "platformErrors.localAiProviderMissing" },
  LOCAL_TRANSCRIPTION_NOT_CONFIGURED: { message: "platformErrors.localTranscriptionMissing" },
  PROVIDER_RATE_LIMITED: providerBusy,
  PROVIDER_CIRCUIT_OPEN: providerBusy,
  PROVIDER_UNAVAILABLE: providerBusy,
  PROVIDER_TIMEOUT: providerBusy,
  PROVIDER_INTERRUPTED: providerBusy,
  PROVIDER_INCOMPLETE: providerBusy,
  PROVIDER_NETWORK_ERROR: providerBusy,
  PROVIDER_ERROR: providerBusy,
  ACTION_SLOT_BUSY: { message: "account.errors.rateLimited", captureCategory: "rate_limit" },
  ACTION_QUEUE_FULL: { message: "account.errors.rateLimited", captureCategory: "rate_limit" },
  RESULT_EXPIRED: { message: "platformErrors.expired" },
  CLOUD_ACTION_PENDING: { message: "platformErrors.pending" },
  ACTION_NOT_FOUND: { message: "platformErrors.pending" },
  ACTION_CANCELLED: { expected: true },

  // The account, the network and the service
  ACCOUNT_UNAVAILABLE: { message: "platformErrors.accountUnavailable" },
  CLIENT_UPDATE_REQUIRED: { message: "platformErrors.updateRequired", captureCategory: "update_required", expected: true },
  AUTH_REQUIRED: { message: "platformErrors.signIn", captureCategory: "auth", expected: true },
  ACCOUNT_CHANGED: { message: "platformErrors.signIn" },
  NETWORK_UNAVAILABLE: {
    message: "account.errors.offline",
    accountMessage: "account.errors.offline",
    captureCategory: "network",
    signInCategory: "network",
  },
  // A build or backend choice without a platform: every account command answers it. A deletion is
  // recorded under the platform's own credentials, so none can be pending then.
  PLATFORM_NOT_CONFIGURED: { noPendingDeletion: true },
  RATE_LIMITED: {
    message: "account.errors.rateLimited",
    accountMessage: "account.errors.rateLimited",
    captureCategory: "rate_limit",
    signInCategory: "rate_limit",
  },

  // Signing in
  LOGIN_CANCELLED: { accountMessage: null, signInCategory: "cancelled", expected: true },
  LOGIN_ATTEMPT_EXPIRED: { accountMessage: loginFailed, signInCategory: "expired" },
  LOGIN_ATTEMPT_MISSING: { accountMessage: loginFailed, signInCategory: "expired" },
  AUTH_FAILED: { accountMessage: "account.errors.authFailed", signInCategory: "auth" },
  PROVIDER_AUTH_FAILED: { accountMessage: loginFailed, signInCategory: "auth" },
  IDENTITY_ALREADY_LINKED: { accountMessage: "account.errors.identityAlreadyLinked", signInCategory: "identity_linked" },
  CALLBACK_PORT_UNAVAILABLE: { accountMessage: "account.errors.callbackPortUnavailable", signInCategory: "callback" },
  INVALID_AUTH_CALLBACK: { accountMessage: loginFailed, signInCategory: "callback" },
  INVALID_AUTH_RESPONSE: { signInCategory: "callback" },
  NO_DEFAULT_BROWSER: { accountMessage: "account.errors.noDefaultBrowser" },
  BROWSER_UNAVAILABLE: { signInCategory: "browser" },
  AUTH_UNAVAILABLE: { signInCategory: "unavailable" },
} as const satisfies Record<string, ErrorCodeHandling>;

export type ErrorCode = keyof typeof errorCodeTable;

export const errorCodes: Readonly<Record<ErrorCode, ErrorCodeHandling>> = errorCodeTable;

// Codes the core declares that the page deliberately does not tell apart, each with the reason.
export const ignoredCodes = {
  BYOK_DEBUG_ONLY: "the key settings exist in debug builds only; a release build shows the general unavailable text",
  DOCUMENT_OFFICE_READER_UNAVAILABLE: "a failed upload names the core's answer as its reason",
  ACCOUNT_DELETED: "an account step the account screens report with their general failure",
  DELETION_FAILED: "an account step the account screens report with their general failure",
  DELETION_PENDING: "an account step the account screens report with their general failure",
  DELETION_UNAVAILABLE: "an account step the account screens report with their general failure",
  EMAIL_CHANGE_NOT_PENDING: "an account step the account screens report with their general failure",
  EMAIL_REQUIRED: "an account step the account screens report with their general failure",
  INVALID_AUTH_PROVIDER: "an account step the account screens report with their general failure",
  INVALID_CODE: "an account step the account screens report with their general failure",
  INVALID_EMAIL: "an account step the account screens report with their general failure",
  INVALID_LOCAL_IDENTITY: "an account step the account screens report with their general failure",
  INVALID_PROFILE: "an account step the account screens report with their general failure",
  LOGIN_ALREADY_PENDING: "an account step the account screens report with their general failure",
  INVALID_PLATFORM_PATH: "a fault of the platform or its answer, shown as the general failure",
  INVALID_PLATFORM_RESPONSE: "a fault of the platform or its answer, shown as the general failure",
  INVALID_PLATFORM_STREAM: "a fault of the platform or its answer, shown as the general failure",
  PLATFORM_ERROR: "a fault of the platform or its answer, shown as the general failure",
  PLATFORM_RESPONSE_TOO_LARGE: "a fault of the platform or its answer, shown as the general failure",
  PLATFORM_UNAVAILABLE: "a fault of the platform or its answer, shown as the general failure",
  RANDOM_SOURCE_UNAVAILABLE: "a fault of the platform or its answer, shown as the general failure",
  INVALID_SYSTEM_TIME: "a fault of the platform or its answer, shown as the general failure",
  ACTION_ALREADY_RUNNING: "a cloud action that cannot start or be stored; the capture reports its general failure",
  ACTION_STATE_UNAVAILABLE: "a cloud action that cannot start or be stored; the capture reports its general failure",
  ACTION_STORAGE_UNAVAILABLE: "a cloud action that cannot start or be stored; the capture reports its general failure",
  INVALID_BODY: "a cloud action that cannot start or be stored; the capture reports its general failure",
  CAPTURE_MISMATCH: "a capture that went stale or a regeneration the page never sends; shown as the general failure",
  CAPTURE_NOT_AVAILABLE: "a capture that went stale or a regeneration the page never sends; shown as the general failure",
  INVALID_REGENERATION_QUESTIONS: "a capture that went stale or a regeneration the page never sends; shown as the general failure",
  JOB_FETCH_FAILED: "a job page that could not be fetched: the import's general, retriable message",
  UPDATE_DOWNLOAD_STALLED: "an update step that failed: the update screens show every such failure the same way",
  UPDATE_VERSION_MISMATCH: "an update step that failed: the update screens show every such failure the same way",
  UPDATE_VERSION_NOT_NEWER: "an update step that failed: the update screens show every such failure the same way",
  UPDATE_VERSION_UNREADABLE: "an update step that failed: the update screens show every such failure the same way",
  DEMO_NOT_ACTIVE: "the Listen demo screens are not built yet; a demo failure shows the general failure",
  DEMO_NOT_READY: "the Listen demo screens are not built yet; a demo failure shows the general failure",
  INVALID_DEMO_AUDIO: "the Listen demo screens are not built yet; a demo failure shows the general failure",
} as const satisfies Partial<Record<Exclude<DeclaredErrorCode, ErrorCode>, string>>;

// Fails to compile, naming the code, when the core declares a code this file neither handles nor
// lists as ignored.
export type NoCodeLeftOver<Unhandled extends never> = Unhandled;
export type UnhandledDeclaredCode = NoCodeLeftOver<Exclude<DeclaredErrorCode, ErrorCode | keyof typeof ignoredCodes>>;

export function isErrorCode(text: unknown): text is ErrorCode {
  return typeof text === "string" && Object.hasOwn(errorCodeTable, text);
}

// What the page does with an error, when the error is one of its codes.
export function errorCodeHandling(error: unknown): ErrorCodeHandling | undefined {
  return isErrorCode(error) ? errorCodes[error] : undefined;
}

// Whether an error is the given code: the code is checked against the table when the page is built.
export function errorIs(error: unknown, code: ErrorCode): boolean {
  return error === code;
}
