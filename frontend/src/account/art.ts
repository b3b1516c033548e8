// The portrait illustrations of the sign-in and onboarding screens, by theme (and step), as served
// from the embedded assets.
import type { EffectiveTheme } from "../theme/theme";

export const signInArt: Readonly<Record<EffectiveTheme, string>> = {
  light: "/images/sign-in-art.webp",
  dark: "/images/sign-in-art-dark-charcoal.webp",
};

export const onboardingArt: Readonly<Record<"permissions" | "stealth", Readonly<Record<EffectiveTheme, string>>>> = {
  permissions: { light: "/images/onboarding-permissions.webp", dark: "/images/onboarding-permissions-dark.webp" },
  stealth: { light: "/images/onboarding-stealth.webp", dark: "/images/onboarding-stealth-dark.webp" },
};
