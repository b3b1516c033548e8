// First-time setup on the page: the two steps, the reading of the stored progress and the permissions.
import type { TranslationKey } from "../i18n/keys";
import type { OnboardingProgress, PermissionKind, PermissionStates } from "../records/onboarding";

export const onboardingSteps = ["permissions", "stealth"] as const;

// The stored step values: 0 is the permissions step, 2 the Stealth step (a stored 1 reads as 2).
export function stepIndex(step: number): number {
  return step === 0 ? 0 : 1;
}

export function stepValue(index: number): number {
  return index === 0 ? 0 : 2;
}

export function isOnboardingActive(progress: OnboardingProgress | null): boolean {
  return progress !== null && !progress.completed && !progress.deferred;
}

export function isSetupDeferred(progress: OnboardingProgress | null): boolean {
  return progress !== null && progress.deferred && !progress.completed;
}

export function isPermissionReady(state: string | null | undefined): boolean {
  return state === "granted";
}

export function allPermissionsReady(permissions: PermissionStates | null): boolean {
  return permissions !== null && isPermissionReady(permissions.screen) && isPermissionReady(permissions.systemAudio);
}

export const permissionRows: readonly { kind: PermissionKind; label: TranslationKey; hint: TranslationKey }[] = [
  { kind: "systemAudio", label: "onboarding.systemAudio", hint: "onboarding.systemAudioHint" },
  { kind: "screen", label: "onboarding.screen", hint: "onboarding.screenHint" },
];

export function isProgress(value: unknown): value is OnboardingProgress {
  const p = value as OnboardingProgress | null;
  return typeof p === "object" && p !== null && typeof p.step === "number" && typeof p.completed === "boolean" && typeof p.deferred === "boolean";
}
