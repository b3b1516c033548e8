// The core's commands as the page knows them: each name with what it takes and what it answers.
// invokeCommand accepts only these names, with these arguments, and answers with these types, so a
// misspelt command or a wrong argument fails to type-check. Commands the core declares with their
// types come from records/contract.generated.ts, which the build writes from the core's declarations; the
// rest are typed below until the core declares them, and a test keeps the two sets apart.
import type { AccountRecord, DeletionStatus } from "../records/account";
import type { AiRoutingSettings } from "../records/ai-providers";
import type { AppStatus, DebugStatus, WindowGeometry } from "../records/application";
import type { CaptureContent, CaptureResult, SessionHistoryTurn, StatusAnswer } from "../records/capture";
import type { ActionProgress, ActionRequest, ActionSnapshot } from "../records/cloud-actions";
import type { OnboardingProgress, PermissionKind, PermissionStates } from "../records/onboarding";
import type { TelemetryConfiguration, TelemetrySnapshot } from "../records/telemetry";
import type { ChannelLike, InvokeOptions } from "./api";
import { declaredCommandNames, registeredCommands, type DeclaredCommands } from "../records/contract.generated";

// What a command takes and answers; the value carries nothing, the types are the point.
export interface Command<Args, Answer> {
  readonly args: Args;
  readonly answer: Answer;
}

function command<Args = void, Answer = null>(): Command<Args, Answer> {
  return {} as Command<Args, Answer>;
}

type Progress<T> = ChannelLike<T>;

// The commands the core registers without declaring their types yet, typed by hand.
export const undeclaredCommands = {
  // Windows and the application.
  quit_app: command(),
  open_settings_window: command(),
  open_account_settings_window: command(),
  open_about_window: command(),
  present_workspace_window: command<void, boolean>(),
  reveal_workspace_window: command(),
  present_auxiliary_window: command(),
  reveal_auxiliary_window: command(),
  toggle_workspace_window: command(),
  toggle_workspace_pin: command<void, boolean>(),
  set_workspace_menu_authenticated: command<{ authenticated: boolean }>(),
  app_status: command<void, AppStatus>(),
  set_workspace_focus_mode: command<{ active: boolean; geometry: WindowGeometry; blur: boolean }, WindowGeometry>(),
  set_workspace_focus_theme: command<{ dark: boolean }>(),
  set_workspace_focus_appearance: command<{ blur: boolean }>(),
  get_workspace_focus_mode: command<void, boolean>(),
  fade_workspace_window: command<{ visible: boolean; durationMs: number }, boolean>(),
  get_launch_at_login: command<void, boolean>(),
  set_launch_at_login: command<{ enabled: boolean }, boolean>(),
  debug_backend_status: command<void, DebugStatus | null>(),

  // First-time setup.
  onboarding_progress: command<void, OnboardingProgress>(),
  onboarding_navigate: command<{ step: number; deferred: boolean }, OnboardingProgress>(),
  onboarding_complete: command<void, OnboardingProgress>(),
  onboarding_permissions: command<void, PermissionStates>(),
  onboarding_open_permission: command<{ permission: PermissionKind }>(),
  onboarding_request_permission: command<{ permission: PermissionKind }>(),


  // The user's own provider and the platform's routing.
  ai_routing_settings: command<void, AiRoutingSettings>(),
  ai_routing_save: command<{ group: string; profileId: string; revision: number }, AiRoutingSettings>(),

  // Captures and their answers.
  autopilot_status: command<void, StatusAnswer>(),
  autopilot_prepare: command<{ projectId: string }>(),
  autopilot_capture_content: command<{ captureMode: string; captureWindow: string }, CaptureContent>(),
  autopilot_answer_capture: command<
    { captureId: string; projectId: string; sessionHistory: SessionHistoryTurn[]; onProgress: Progress<{ text?: string; reset?: boolean }> },
    CaptureResult
  >(),
  autopilot_regenerate_answer: command<
    { projectId: string; questions: string[]; sessionHistory: SessionHistoryTurn[]; onProgress: Progress<never> },
    CaptureResult
  >(),
  autopilot_regeneration_input: command<{ projectId: string; questions: string[]; sessionHistory: SessionHistoryTurn[] }, string>(),
  autopilot_cloud_input: command<{ captureId: string; projectId: string; sessionHistory: SessionHistoryTurn[] }, string>(),
  autopilot_cloud_result: command<
    { captureId: string; generationMs: number | null; result: unknown; source: { provider: string; model: string } },
    CaptureResult
  >(),
  autopilot_cancel_analysis: command(),


  // The account.
  account_sign_in: command<{ provider: string }, unknown>(),
  account_login_status: command<void, number | null>(),
  account_cancel_login: command<void, unknown>(),
  account_send_otp: command<{ email: string; locale?: string }, unknown>(),
  account_verify_otp: command<{ email: string; code: string }, unknown>(),
  account_session: command<void, string>(),
  account_me: command<void, AccountRecord>(),
  account_cached: command<void, unknown>(),
  account_local_history_owner: command<void, string | null>(),
  account_logout: command<void, unknown>(),
  account_update_email_locale: command<{ owner: string; locale: string }>(),
  account_deletion_status: command<void, DeletionStatus | null>(),
  account_dismiss_deletion: command(),
  // Linked identities, e-mail change and account deletion: the page has no screens for them yet.
  account_identity_status: command<{ owner: string }, unknown>(),
  account_link_identity: command<{ owner: string; provider: string }, unknown>(),
  account_change_email: command<{ owner: string; email: string }, unknown>(),
  account_confirm_email: command<{ owner: string; email: string; code: string }, unknown>(),
  account_deletion_code: command<{ owner: string }, unknown>(),
  account_confirm_deletion: command<{ owner: string; code: string }, unknown>(),

  // Cloud actions.
  cloud_action_start: command<{ owner: string; request: ActionRequest; onProgress: Progress<ActionProgress> }, ActionSnapshot>(),
  cloud_action_get: command<{ owner: string; id: string }, ActionSnapshot>(),
  cloud_action_cancel: command<{ owner: string; id: string }, unknown>(),

  // Crash reports and the debug build's tools.
  telemetry_snapshot: command<void, TelemetrySnapshot>(),
  telemetry_configuration: command<void, TelemetryConfiguration>(),
  telemetry_heartbeat: command<{ visible: boolean }>(),
  debug_backend_switch: command<{ backend: string }>(),
  debug_reset_onboarding: command(),
};

// Commands the page calls that the core does not register yet: crash reporting, whose failure the
// page copes with by reporting nothing. The test of the command map fails when the core gains one.
export const notYetInCore = ["telemetry_snapshot", "telemetry_configuration", "telemetry_heartbeat"] as const;

type DeclaredCommandMap = {
  [C in keyof DeclaredCommands]: Command<DeclaredCommands[C]["args"], DeclaredCommands[C]["answer"]>;
};
// A command is typed in one place only: once declared in the core, its hand-written entry must go.
type TypedTwice = keyof typeof undeclaredCommands & keyof DeclaredCommands;
export const typedOnce: [TypedTwice] extends [never] ? true : TypedTwice = true;

export type CoreCommands = typeof undeclaredCommands & DeclaredCommandMap;
export type CommandName = keyof CoreCommands;
export type CommandArgs<C extends CommandName> = CoreCommands[C]["args"];
export type CommandAnswer<C extends CommandName> = CoreCommands[C]["answer"];
// The arguments after the name: none for a command that takes none, else the command's, then the
// request options (headers of a raw-body command).
export type CommandParams<C extends CommandName> = [CommandArgs<C>] extends [void]
  ? [args?: undefined, options?: InvokeOptions]
  : [args: CommandArgs<C>, options?: InvokeOptions];

// A function that calls the core's commands the way invokeCommand does; controllers take one so that
// tests can hand them a fake.
export type CommandInvoker = <C extends CommandName>(name: C, ...params: CommandParams<C>) => Promise<CommandAnswer<C>>;

export const commandNames: readonly CommandName[] = [
  ...(Object.keys(undeclaredCommands) as CommandName[]),
  ...declaredCommandNames,
];

// Every command the core registers, with how it runs (from the core's table).
export { registeredCommands };
