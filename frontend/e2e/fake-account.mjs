// The account, setup and cloud-action commands of the fake core. By default somebody is signed in
// and first-time setup is done, so that the workspace opens as before; a test passes its own state
// (signed out, a pending deletion, setup on a step, offline) and scripts the platform's answers.
import { CommandError } from "./fake-core-errors.mjs";

export const defaultUserId = "4f8c2a1e-6b3d-4c5e-9a7f-1b2c3d4e5f60";

export function accountRecord(userId = defaultUserId, email = "ada@example.com", extra = {}) {
  return {
    profile: { user_id: userId, email, display_name: "Ada", avatar_url: null, email_locale: "en", auth_email_locale: "en" },
    capabilities: { email_locale: true, auth_email_locale: false },
    ...extra,
  };
}

export class FakeAccountStore {
  // `account`: the signed-in account record or null; `cached`: what account_cached answers;
  // `meError`: a code account_me fails with instead of answering; `deletion`: the deletion status
  // (null when none is recorded); `onboarding`: the stored progress; `permissions`: the probes' states.
  constructor(emit, {
    // The default account has no address, so the workspace's account menu reads "Account".
    account = accountRecord(defaultUserId, null),
    cached = null,
    meError = null,
    localHistoryOwner = null,
    deletion = null,
    deletionError = null,
    onboarding = { step: 2, completed: true, deferred: false, systemAudioRequested: true },
    permissions = { screen: "granted", systemAudio: "granted" },
    otpCode = "123456",
    otpAccount = null,
    cloud = {},
  } = {}) {
    this.emit = emit;
    this.account = account;
    this.cached = cached;
    this.meError = meError;
    this.localHistoryOwner = localHistoryOwner;
    this.deletion = deletion;
    this.deletionError = deletionError;
    this.onboarding = onboarding;
    this.permissions = permissions;
    this.otpCode = otpCode;
    this.otpAccount = otpAccount ?? accountRecord();
    this.loginExpiry = null;
    this.browserAccount = null;
    this.otpSent = [];
    // Permission requests grant the permission unless a test says otherwise.
    this.grantOnRequest = true;
    this.cloud = {
      // The snapshot the next started action ends with, the messages streamed before it, and
      // whether it waits for `releaseAction()` or a cancellation.
      snapshot: null,
      stream: [],
      hold: false,
      startError: null,
      actions: new Map(),
      started: [],
      cancelled: [],
      ...cloud,
    };
    // Releases the held action; a release that comes while the action still streams counts too.
    this.released = false;
    this.releaseAction = () => {
      this.released = true;
      this.wake?.();
    };
  }

  signIn(record) {
    this.account = record;
    this.meError = null;
    return this.emit("core", "account-changed", null);
  }

  signOut() {
    this.account = null;
    return this.emit("core", "account-changed", null);
  }

  requireOwner(owner) {
    if (!this.account) throw new CommandError("AUTH_REQUIRED");
    if (owner !== this.account.profile.user_id) throw new CommandError("ACCOUNT_CHANGED");
  }

  handlers(core) {
    return {
      account_me: () => {
        if (this.meError) throw new CommandError(this.meError);
        if (!this.account) throw new CommandError("AUTH_REQUIRED");
        return structuredClone(this.account);
      },
      account_cached: () => structuredClone(this.cached),
      account_session: () => {
        if (!this.account) throw new CommandError("AUTH_REQUIRED");
        return this.account.profile.user_id;
      },
      account_login_status: () => this.loginExpiry,
      account_local_history_owner: () => this.localHistoryOwner,
      account_sign_in: ({ provider }) => {
        if (!["google", "apple", "azure"].includes(provider)) throw new CommandError("INVALID_AUTH_PROVIDER");
        this.loginExpiry = Math.floor(Date.now() / 1000) + 300;
        this.signInProvider = provider;
        return null;
      },
      account_cancel_login: () => {
        this.loginExpiry = null;
        return null;
      },
      account_send_otp: ({ email, locale }) => {
        if (typeof email !== "string" || !email || /\s/.test(email) || email.length > 320) throw new CommandError("INVALID_EMAIL");
        this.otpSent.push({ email, locale });
        return null;
      },
      account_verify_otp: async ({ email, code }) => {
        if (code !== this.otpCode) throw new CommandError("AUTH_FAILED");
        this.loginExpiry = null;
        await this.signIn({ ...structuredClone(this.otpAccount), profile: { ...this.otpAccount.profile, email } });
        return null;
      },
      account_logout: async () => {
        await this.signOut();
        return null;
      },
      account_update_email_locale: ({ owner, locale }) => {
        this.requireOwner(owner);
        this.account.profile.email_locale = locale;
        this.localeUpdates = [...(this.localeUpdates ?? []), locale];
        return null;
      },
      account_deletion_status: () => {
        if (this.deletionError) throw new CommandError(this.deletionError);
        return structuredClone(this.deletion);
      },
      account_dismiss_deletion: async () => {
        if (this.deletion && !["completed", "unconfirmed"].includes(this.deletion.phase)) throw new CommandError("DELETION_PENDING");
        this.deletion = null;
        await this.emit("core", "account-changed", null);
        return null;
      },
      set_workspace_menu_authenticated: ({ authenticated }, label) => {
        if (label !== "main") throw new CommandError("Main window required");
        this.menuAuthenticated = authenticated === true;
        return null;
      },
      "plugin:window|is_resizable": () => core.window.resizable ?? true,
      "plugin:window|is_maximizable": () => core.window.maximizable ?? true,
      "plugin:window|set_resizable": ({ value }) => {
        core.window.resizable = value === true;
        return null;
      },
      "plugin:window|set_maximizable": ({ value }) => {
        core.window.maximizable = value === true;
        return null;
      },
      onboarding_progress: () => structuredClone(this.onboarding),
      onboarding_navigate: async ({ step, deferred }) => {
        if (step !== 0 && step !== 2) throw new CommandError("Invalid onboarding step");
        this.onboarding = { ...this.onboarding, step, deferred: deferred === true };
        await this.emit("core", "onboarding-changed", structuredClone(this.onboarding));
        return structuredClone(this.onboarding);
      },
      onboarding_complete: async () => {
        if (this.permissions.screen !== "granted") throw new CommandError("OCR is unavailable: no language with text recognition is installed");
        if (this.permissions.systemAudio !== "granted") throw new CommandError("System audio probe failed");
        this.onboarding = { step: 2, completed: true, deferred: false, systemAudioRequested: true };
        await this.emit("core", "onboarding-changed", structuredClone(this.onboarding));
        return structuredClone(this.onboarding);
      },
      onboarding_permissions: () => structuredClone(this.permissions),
      onboarding_request_permission: ({ permission }) => {
        if (permission !== "screen" && permission !== "systemAudio") throw new CommandError("Invalid permission");
        if (this.grantOnRequest) this.permissions[permission] = "granted";
        return null;
      },
      cloud_action_start: async ({ owner, request, onProgress }, label) => {
        this.requireOwner(owner);
        this.cloud.started.push(structuredClone(request));
        if (this.cloud.startError) throw new CommandError(this.cloud.startError);
        const snapshot = { id: request.id, status: "running", result: null, error_code: null, source: null, expires_at: null };
        this.cloud.actions.set(request.id, snapshot);
        this.released = false;
        for (const message of this.cloud.stream) await core.sendToChannel(label, onProgress.channel, { ...message, id: request.id });
        const stored = this.cloud.actions.get(request.id);
        if (this.cloud.hold && !this.released && stored.status !== "cancelled") await new Promise((resolve) => (this.wake = resolve));
        this.wake = null;
        if (stored.status !== "cancelled") Object.assign(stored, structuredClone(this.cloud.snapshot ?? { status: "running" }), { id: request.id });
        return structuredClone(stored);
      },
      cloud_action_get: ({ owner, id }) => {
        this.requireOwner(owner);
        const snapshot = this.cloud.actions.get(id);
        if (!snapshot) throw new CommandError("ACTION_NOT_FOUND");
        return structuredClone(snapshot);
      },
      cloud_action_cancel: ({ owner, id }) => {
        this.requireOwner(owner);
        const snapshot = this.cloud.actions.get(id);
        if (!snapshot) throw new CommandError("ACTION_NOT_FOUND");
        this.cloud.cancelled.push(id);
        if (snapshot.status === "running") snapshot.status = "cancelled";
        this.wake?.();
        return { id, status: snapshot.status, snapshot: structuredClone(snapshot) };
      },
      autopilot_cloud_input: ({ captureId }) => {
        if (captureId !== core.capture.content.captureId) throw new CommandError("CAPTURE_MISMATCH");
        return `Request text of ${captureId}`;
      },
      autopilot_regeneration_input: ({ questions }) => {
        if (!Array.isArray(questions) || !questions.some((q) => typeof q === "string" && q.trim())) throw new CommandError("INVALID_REGENERATION_QUESTIONS");
        return `Answer again: ${questions.join(" | ")}`;
      },
      autopilot_cloud_result: ({ result, source }) => {
        if (!result || typeof result !== "object" || result.status === undefined) throw new CommandError("INVALID_AI_RESULT");
        if (!source?.provider) throw new CommandError("INVALID_ACTION_SOURCE");
        return { captureId: "capture-1", generationMs: null, ignoredRegionCount: 0, ...structuredClone(result), analysisSource: structuredClone(source) };
      },
    };
  }
}
