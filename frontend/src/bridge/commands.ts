// The core's commands as the page knows them: each name with what it takes and what it answers.
// invokeCommand accepts only these names, with these arguments, and answers with these types, so a
// misspelt command or a wrong argument fails to type-check. Commands the core declares with their
// types come from records/contract.generated.ts, which the build writes from the core's declarations; the
// rest are typed below until the core declares them, and a test keeps the two sets apart.
import type { AccountRecord, DeletionStatus } from "../records/account";
import type { AppStatus, DateTimePreferences, DebugStatus, WindowGeometry } from "../records/application";
import type { OnboardingProgress, PermissionKind, PermissionStates } from "../records/onboarding";
import type { ContextPresetSummary, ImportResult, JobContext, PickedFile, ProjectContextStatus } from "../records/project-context";
import type { SessionsMutation, SessionsState } from "../records/sessions";
import type { SettingsPatch, StoredSettings } from "../records/settings";
import type { TelemetryConfiguration, TelemetrySnapshot } from "../records/telemetry";
import type { InvokeOptions } from "./api";
import { declaredCommandNames, registeredCommands, type DeclaredCommands } from "../records/contract.generated";

// What a command takes and answers; the value carries nothing, the types are the point.
export interface Command<Args, Answer> {
  readonly args: Args;
  readonly answer: Answer;
}

function command<Args = void, Answer = null>(): Command<Args, Answer> {
  return {} as Command<Args, Answer>;
}


type ProjectTarget = { projectId: string };
type PresetTarget = { presetId: string };
type ContextAnswer = ProjectContextStatus;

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
  system_date_time_preferences: command<void, DateTimePreferences>(),
  debug_backend_status: command<void, DebugStatus | null>(),

  // First-time setup.
  onboarding_progress: command<void, OnboardingProgress>(),
  onboarding_navigate: command<{ step: number; deferred: boolean }, OnboardingProgress>(),
  onboarding_complete: command<void, OnboardingProgress>(),
  onboarding_permissions: command<void, PermissionStates>(),
  onboarding_open_permission: command<{ permission: PermissionKind }>(),
  onboarding_request_permission: command<{ permission: PermissionKind }>(),

  // Settings and sessions.
  load_settings_state: command<void, StoredSettings>(),
  save_settings_state: command<{ patch: SettingsPatch }, StoredSettings>(),
  reset_settings_state: command<void, StoredSettings>(),
  initialize_sessions_state: command<{ state: SessionsState }, unknown>(),
  select_active_session: command<{ sessionId: string }, unknown>(),
  apply_sessions_mutations: command<{ mutations: SessionsMutation[]; initialState?: SessionsState }, unknown>(),

  // Context presets and the context of each project.
  context_presets_list: command<void, ContextPresetSummary[]>(),
  context_preset_create_empty: command<{ name: string }, ContextPresetSummary[]>(),
  context_preset_duplicate: command<PresetTarget & { sourceContextId?: string }, ContextPresetSummary[]>(),
  context_preset_rename: command<PresetTarget & { name: string }, ContextPresetSummary[]>(),
  context_preset_delete: command<PresetTarget, ContextPresetSummary[]>(),
  context_preset_apply: command<PresetTarget & { targetContextId: string }, ContextAnswer>(),
  context_preset_save_current: command<{ sourceContextId: string }, ContextAnswer>(),
  context_preset_set_mode: command<PresetTarget & { mode: string }, ContextAnswer>(),
  context_preset_set_response_length: command<PresetTarget & { responseLength: string }, ContextAnswer>(),
  context_preset_set_language: command<PresetTarget & { language: string }, ContextAnswer>(),
  context_preset_set_instructions: command<PresetTarget & { customInstructions: string }, ContextAnswer>(),
  context_preset_set_job: command<PresetTarget & { job: JobContext }, ContextAnswer>(),
  // The file's bytes are the body; the preset and the file name travel as headers.
  context_preset_add_material: command<Uint8Array, ContextAnswer>(),
  context_preset_remove_material: command<PresetTarget & { materialId: string }, ContextAnswer>(),
  project_context_status: command<ProjectTarget, ContextAnswer>(),
  project_context_set_mode: command<ProjectTarget & { mode: string }, ContextAnswer>(),
  project_context_set_response_length: command<ProjectTarget & { responseLength: string }, ContextAnswer>(),
  project_context_set_language: command<ProjectTarget & { language: string }, ContextAnswer>(),
  project_context_set_instructions: command<ProjectTarget & { customInstructions: string }, ContextAnswer>(),
  project_context_set_job: command<ProjectTarget & { job: JobContext }, ContextAnswer>(),
  project_context_add_material: command<Uint8Array, ContextAnswer>(),
  project_context_remove_material: command<ProjectTarget & { materialId: string }, ContextAnswer>(),
  project_context_detach_preset: command<PresetTarget & ProjectTarget, ContextAnswer>(),
  project_context_clone: command<{ sourceProjectId: string; targetProjectId: string }, ContextAnswer>(),
  project_context_discard: command<{ projectIds: string[] }>(),
  context_files_pick: command<{ extensions: string[] }, PickedFile[]>(),
  // Answers the bytes, raw or as a list of numbers.
  context_file_read: command<{ id: string }, unknown>(),
  job_import: command<{ link: string; labels: Record<string, string> }, ImportResult>(),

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
