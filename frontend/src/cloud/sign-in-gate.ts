// The sign-in gate every cloud operation of the workspace passes first: the signed-in user's id, or
// one sign-in dialog shared by every caller that waits for it.
import { errorIs } from "../bridge/error-codes";
import { invokeCommand } from "../bridge/invoke";
import type { CommandInvoker } from "../bridge/commands";

export interface SignInDialogControls {
  complete: (userId: string) => void;
  cancel: () => void;
}

type Opener = (controls: SignInDialogControls) => void;

let opener: Opener | null = null;
let pendingRequest: { promise: Promise<string>; cancel: () => void } | null = null;

let invoke: CommandInvoker = invokeCommand;

export function setSignInGateInvokeForTests(next: typeof invoke | null): void {
  invoke = next ?? invokeCommand;
  opener = null;
  pendingRequest = null;
}

export function registerAccountDialog(next: Opener): () => void {
  if (opener) throw "ACCOUNT_DIALOG_ALREADY_REGISTERED";
  opener = next;
  return () => {
    if (opener !== next) return;
    opener = null;
    pendingRequest?.cancel();
  };
}

export function requestSignIn(): Promise<string> {
  if (pendingRequest) return pendingRequest.promise;
  if (!opener) return Promise.reject("ACCOUNT_UI_UNAVAILABLE");
  let resolve!: (userId: string) => void;
  let reject!: (reason: string) => void;
  const promise = new Promise<string>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  const request = { promise, cancel: () => reject("LOGIN_CANCELLED") };
  pendingRequest = request;
  const forget = () => {
    if (pendingRequest === request) pendingRequest = null;
  };
  promise.then(forget, forget);
  opener({ complete: (userId) => resolve(userId), cancel: () => reject("LOGIN_CANCELLED") });
  return promise;
}

export async function requireSignedInAccount(signal?: AbortSignal, form: "profile" | "session" = "profile"): Promise<string> {
  if (signal?.aborted) throw "LOGIN_CANCELLED";
  try {
    const userId =
      form === "session"
        ? await invoke("account_session")
        : (await invoke("account_me")).profile.user_id;
    if (signal?.aborted) throw "LOGIN_CANCELLED";
    return userId;
  } catch (failure) {
    if (!errorIs(failure, "AUTH_REQUIRED")) throw failure;
  }
  if (signal?.aborted) throw "LOGIN_CANCELLED";
  const wait = requestSignIn();
  if (!signal) return wait;
  return new Promise<string>((resolve, reject) => {
    const onAbort = () => reject("LOGIN_CANCELLED");
    signal.addEventListener("abort", onAbort, { once: true });
    wait.then(resolve, reject).finally(() => signal.removeEventListener("abort", onAbort));
  });
}
