// One window's view of the account: who is signed in, a pending browser sign-in, the last account
// error and, while signed out and offline, the owner of this device's local history. Only the latest
// refresh counts; offline refreshes back off; commands run one at a time.
import { errorIs } from "../bridge/error-codes";
import type { UnlistenFn } from "../bridge/api";
import { accountRetryDelay, isAccountRecord, sameRecord } from "./model";
import type { AccountRecord } from "../records/account";
import { clearSignInAnalytics, recordBrowserSignInFailed, recordSignInCompleted, runSignInCommand, signInCommands } from "./sign-in-analytics";
import type { CommandInvoker, CommandParams } from "../bridge/commands";
import { errorText } from "../bridge/errors";

export interface AccountSession {
  account: AccountRecord | null;
  localHistoryOwner: string | null;
  busy: boolean;
  error: string | null;
  loading: boolean;
  oauthPending: boolean;
  refresh: () => Promise<void>;
  run: <C extends AccountAction>(command: C, ...params: CommandParams<C>) => Promise<boolean>;
}

// The account commands the sign-in screens and the account settings run.
export type AccountAction = "account_sign_in" | "account_cancel_login" | "account_send_otp" | "account_verify_otp" | "account_logout";

export interface AccountDeps {
  invoke: CommandInvoker;
  listen: (event: string, handler: (payload: unknown) => void) => Promise<UnlistenFn>;
  onWindow: (event: "focus" | "online" | "offline", handler: () => void) => () => void;
  online: () => boolean;
  nowSeconds: () => number;
  identify: (userId: string | null) => void;
}

export class AccountController {
  private account: AccountRecord | null = null;
  private loading = true;
  private error: string | null = null;
  private localHistoryOwner: string | null = null;
  private loginExpiry: number | null = null;
  private busy = false;
  private generation = 0;
  private wasSignedIn = false;
  private retryIndex = 0;
  private retryTimer: ReturnType<typeof setTimeout> | undefined;
  private expiryTimer: ReturnType<typeof setTimeout> | undefined;
  private firstRefreshDone = false;
  private firstRefreshGeneration = 0;
  private cachedSettled: Promise<void> = Promise.resolve();
  private mounted = false;
  private mountCount = 0;
  private running = false;
  private loginStatusRead = 0;
  private removers: (() => void)[] = [];
  private listeners = new Set<() => void>();
  private snapshot: AccountSession;

  constructor(private readonly deps: AccountDeps) {
    this.snapshot = this.build();
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getSnapshot = () => this.snapshot;

  private build(): AccountSession {
    return {
      account: this.account,
      localHistoryOwner: this.localHistoryOwner,
      busy: this.busy,
      error: this.error,
      loading: this.loading,
      oauthPending: this.loginExpiry !== null,
      refresh: this.refresh,
      run: this.run,
    };
  }

  private publish() {
    const next = this.build();
    const prev = this.snapshot;
    const changed = (Object.keys(next) as (keyof AccountSession)[]).some((key) => next[key] !== prev[key]);
    if (!changed) return;
    this.snapshot = next;
    for (const listener of [...this.listeners]) listener();
  }

  mount() {
    this.mounted = true;
    const mount = ++this.mountCount;
    const live = () => this.mounted && mount === this.mountCount;
    const later = () => {
      if (this.firstRefreshDone) void this.refresh();
    };
    this.removers.push(this.deps.onWindow("focus", later));
    this.removers.push(this.deps.onWindow("online", later));
    this.removers.push(this.deps.onWindow("offline", () => void this.refresh()));
    const subscribe = (event: string, handler: (payload: unknown) => void) =>
      this.deps.listen(event, handler).then(
        (off) => {
          if (live()) this.removers.push(off);
          else off();
        },
        () => {
          if (!live()) return;
          this.error = "ACCOUNT_EVENTS_UNAVAILABLE";
          this.publish();
        },
      );
    void subscribe("account-profile-changed", () => void this.refresh());
    void subscribe("account-changed", () => this.accountChanged());
    void subscribe("account-error", (payload) => this.accountError(typeof payload === "string" ? payload : String(payload ?? "")));
    this.cachedSettled = this.deps.invoke("account_cached").then(
      (record) => {
        if (!live() || !isAccountRecord(record)) return;
        if (this.generation !== this.firstRefreshGeneration || this.firstRefreshDone) return;
        this.deps.identify(record.profile.user_id);
        this.account = record;
        this.loading = false;
        this.publish();
      },
      () => undefined,
    );
    void this.refresh();
    this.firstRefreshGeneration = this.generation;
    void this.readLoginStatus();
  }

  unmount() {
    this.mounted = false;
    this.generation += 1;
    clearTimeout(this.retryTimer);
    clearTimeout(this.expiryTimer);
    for (const remove of this.removers.splice(0)) remove();
  }

  refresh = async (): Promise<void> => {
    const generation = ++this.generation;
    clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
    const latest = () => this.mounted && generation === this.generation;
    try {
      if (!this.deps.online()) throw "NETWORK_UNAVAILABLE";
      const record = await this.deps.invoke("account_me");
      if (!latest()) return;
      if (!isAccountRecord(record)) throw "INVALID_PLATFORM_RESPONSE";
      this.deps.identify(record.profile.user_id);
      recordSignInCompleted();
      this.wasSignedIn = true;
      this.retryIndex = 0;
      if (!sameRecord(this.account, record)) this.account = record;
      this.localHistoryOwner = null;
      this.error = null;
    } catch (failure) {
      if (!latest()) return;
      await this.refreshFailed(errorText(failure), latest);
      if (!latest()) return;
    }
    this.firstRefreshDone = true;
    this.loading = false;
    this.publish();
  };

  private async refreshFailed(code: string, latest: () => boolean) {
    this.localHistoryOwner = null;
    if (errorIs(code, "AUTH_REQUIRED")) {
      this.wasSignedIn = false;
      this.retryIndex = 0;
      this.deps.identify(null);
      this.account = null;
      this.error = null;
      return;
    }
    if (errorIs(code, "NETWORK_UNAVAILABLE") && this.wasSignedIn) {
      this.error = code;
      const delay = accountRetryDelay(this.retryIndex);
      this.retryIndex += 1;
      this.retryTimer = setTimeout(() => void this.refresh(), delay);
      return;
    }
    if (errorIs(code, "NETWORK_UNAVAILABLE")) {
      this.wasSignedIn = false;
      this.account = null;
      this.error = code;
      this.publish();
      try {
        const owner = await this.deps.invoke("account_local_history_owner");
        if (latest()) this.localHistoryOwner = typeof owner === "string" && owner ? owner : null;
      } catch (failure) {
        if (latest()) this.error = errorText(failure);
      }
      return;
    }
    // The root decides on an update-required answer only once the cached account is known.
    if (errorIs(code, "CLIENT_UPDATE_REQUIRED")) await this.cachedSettled;
    this.error = code;
  }

  private accountChanged() {
    if (!this.mounted) return;
    this.wasSignedIn = false;
    this.retryIndex = 0;
    clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
    this.loading = true;
    this.account = null;
    this.localHistoryOwner = null;
    this.publish();
    void this.refresh();
    void this.readLoginStatus();
  }

  private accountError(code: string) {
    if (!this.mounted) return;
    recordBrowserSignInFailed(code);
    this.error = code;
    this.publish();
    void this.readLoginStatus();
  }

  private async readLoginStatus() {
    const read = ++this.loginStatusRead;
    try {
      const expiry = await this.deps.invoke("account_login_status");
      if (!this.mounted || read !== this.loginStatusRead) return;
      this.loginExpiry = typeof expiry === "number" && Number.isFinite(expiry) ? expiry : null;
    } catch (failure) {
      if (!this.mounted || read !== this.loginStatusRead) return;
      this.error = errorText(failure);
    }
    clearTimeout(this.expiryTimer);
    this.expiryTimer = undefined;
    if (this.loginExpiry !== null) {
      const wait = Math.max(0, (this.loginExpiry - this.deps.nowSeconds()) * 1000);
      this.expiryTimer = setTimeout(() => void this.readLoginStatus(), wait);
    }
    this.publish();
  }

  run = async <C extends AccountAction>(command: C, ...params: CommandParams<C>): Promise<boolean> => {
    if (this.running) return false;
    this.running = true;
    this.busy = true;
    if (!errorIs(this.error, "NETWORK_UNAVAILABLE")) this.error = null;
    this.publish();
    let ok = false;
    try {
      const call = () => this.deps.invoke(command, ...params);
      if (signInCommands.has(command)) await runSignInCommand(command, params[0] as Record<string, unknown> | undefined, call);
      else await call();
      if (command === "account_logout") {
        this.deps.identify(null);
        clearSignInAnalytics();
      }
      ok = true;
    } catch (failure) {
      if (this.mounted) this.error = errorText(failure);
    } finally {
      this.running = false;
      this.busy = false;
      if (this.mounted) {
        this.publish();
        void this.readLoginStatus();
      }
    }
    return ok;
  };
}
