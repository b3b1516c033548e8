// First-time setup as the core keeps it: the stored progress and the state of each permission, as
// the core declares them.
import type { OnboardingPermissionArgs } from "./contract.generated";

export type { OnboardingProgress, PermissionStates } from "./contract.generated";
export type PermissionKind = OnboardingPermissionArgs["permission"];
