// Analytics of sign-in attempts, shared by every account view of one window: the browser method
// under way and the method whose completion the next successful refresh confirms.
import { trackEvent } from "../diagnostics/analytics";
import { signInFailureCategory } from "../diagnostics/categories";
import { isSignInProvider } from "./model";

let browserMethod: string | null = null;
let awaitingCompletion: string | null = null;

type Track = (event: string, properties: Record<string, unknown>) => void;
let track: Track = trackEvent;

export function setSignInAnalyticsForTests(next: Track | null): void {
  track = next ?? trackEvent;
  browserMethod = null;
  awaitingCompletion = null;
}

export const signInCommands: ReadonlySet<string> = new Set(["account_sign_in", "account_send_otp", "account_verify_otp", "account_cancel_login"]);

export async function runSignInCommand<T>(command: string, args: Record<string, unknown> | undefined, call: () => Promise<T>): Promise<T> {
  let method: string | null = null;
  if (command === "account_send_otp" || command === "account_verify_otp") method = "email";
  else if (command === "account_cancel_login") method = browserMethod;
  else if (command === "account_sign_in" && isSignInProvider(args?.provider)) {
    method = args.provider as string;
    browserMethod = method;
  }
  const phase = command === "account_verify_otp" ? "code_submitted" : command === "account_cancel_login" ? null : "started";
  if (method && phase) {
    track("sign_in_attempt", { method, phase });
    awaitingCompletion = method;
  }
  let result: T;
  try {
    result = await call();
  } catch (error) {
    if (method) track("sign_in_attempt", { method, phase: "failed", category: signInFailureCategory(error) });
    awaitingCompletion = null;
    throw error;
  }
  if (method && command === "account_sign_in") track("sign_in_attempt", { method, phase: "browser_opened" });
  if (method && command === "account_send_otp") track("sign_in_attempt", { method, phase: "code_sent" });
  if (command === "account_cancel_login") {
    if (method) track("sign_in_attempt", { method, phase: "cancelled" });
    browserMethod = null;
    awaitingCompletion = null;
  }
  return result;
}

// A refresh found somebody signed in.
export function recordSignInCompleted(): void {
  if (awaitingCompletion) track("sign_in_attempt", { method: awaitingCompletion, phase: "completed" });
  awaitingCompletion = null;
  browserMethod = null;
}

// The core reported a failed browser sign-in.
export function recordBrowserSignInFailed(code: string): void {
  const method = browserMethod;
  if (!method) return;
  track("sign_in_attempt", { method, phase: "failed", category: signInFailureCategory(code) });
  browserMethod = null;
  if (awaitingCompletion === method) awaitingCompletion = null;
}

export function clearSignInAnalytics(): void {
  browserMethod = null;
  awaitingCompletion = null;
}
