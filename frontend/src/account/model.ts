// The account as the page sees it: the check of the record the core answers, the sign-in providers,
// the error messages and the small pure rules of the sign-in views (code slots, avatar colour).
import { errorCodeHandling } from "../bridge/error-codes";
import type { TranslationKey } from "../i18n/keys";
import type { AccountProfile, AccountRecord, SignInProvider } from "../records/account";

// Offline back-off of refreshes; the last delay repeats for every further try.
export const accountRetryDelays: readonly number[] = [2000, 5000, 15000, 60000];

export function accountRetryDelay(index: number): number {
  return accountRetryDelays[Math.min(index, accountRetryDelays.length - 1)];
}

export const signInProviders: readonly SignInProvider[] = ["google", "apple", "azure"];

export const signInProviderImages: Readonly<Record<SignInProvider, string>> = {
  google: "/images/providers/google.png",
  apple: "/images/providers/apple.svg",
  azure: "/images/providers/microsoft.svg",
};

export function isSignInProvider(value: unknown): value is SignInProvider {
  return typeof value === "string" && (signInProviders as readonly string[]).includes(value);
}

export const maxEmailLength = 320;

export function isSixDigitCode(code: string): boolean {
  return /^[0-9]{6}$/.test(code);
}

export function isAccountRecord(value: unknown): value is AccountRecord {
  const profile = (value as AccountRecord | null)?.profile;
  return typeof profile === "object" && profile !== null && typeof profile.user_id === "string" && profile.user_id !== "";
}

// The message key of an account error, or null when the error needs no message.
export function accountErrorKey(error: string | null | undefined): TranslationKey | null {
  if (!error) return null;
  const key = errorCodeHandling(error)?.accountMessage;
  if (key !== undefined) return key;
  // A sign-in attempt the core gave up on for a reason of its own.
  if (error.startsWith("LOGIN_")) return "account.errors.loginFailed";
  return "account.errors.failed";
}

export const codeLength = 6;

// The six slots of a code value: an empty slot inside is a blank, trailing blanks are cut.
export function codeSlots(value: string): string[] {
  return Array.from({ length: codeLength }, (_, i) => {
    const c = value.charAt(i);
    return /[0-9]/.test(c) ? c : "";
  });
}

function slotsToValue(slots: string[]): string {
  return slots.map((slot) => slot || " ").join("").replace(/ +$/, "");
}

// Typing or pasting text into slot `index`: the new value and the slot that takes the focus, or
// null when the text is refused (not all digits, or longer than a code).
export function applyCodeInput(value: string, index: number, text: string): { value: string; focus: number | null } | null {
  const digits = text.replace(/\s+/g, "");
  if (!/^[0-9]*$/.test(digits) || digits.length > codeLength) return null;
  const slots = codeSlots(value);
  const start = digits.length === codeLength ? 0 : index;
  if (digits.length === 0) {
    slots[index] = "";
    return { value: slotsToValue(slots), focus: null };
  }
  for (let i = 0; i < digits.length && start + i < codeLength; i += 1) slots[start + i] = digits[i];
  return { value: slotsToValue(slots), focus: Math.min(start + digits.length, codeLength - 1) };
}

export const avatarColors = ["rose", "peach", "sage", "teal", "sky", "lavender"] as const;

// 32-bit FNV-1a over the first UTF-16 unit of each character, so one user always gets one colour.
export function avatarColor(userId: string): (typeof avatarColors)[number] {
  let hash = 2166136261;
  for (const character of userId) {
    hash ^= character.charCodeAt(0);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return avatarColors[hash % avatarColors.length];
}

export function avatarLetter(profile: Pick<AccountProfile, "display_name" | "email"> | null | undefined): string {
  const source = (profile?.display_name ?? "").trim() || (profile?.email ?? "").trim();
  const first = [...source][0];
  return first ? first.toUpperCase() : "";
}

export function sameRecord(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}
