// First-time setup as the core keeps it: the stored progress and the state of each permission.
export interface OnboardingProgress {
  step: number;
  completed: boolean;
  deferred: boolean;
  systemAudioRequested: boolean;
}

export type PermissionKind = "screen" | "systemAudio";
export type PermissionStates = Record<PermissionKind, string>;
