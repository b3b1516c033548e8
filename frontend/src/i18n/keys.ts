// The keys of the English catalogue, and a translator limited to them: helpers that pick a key take
// and return this type, so that a key missing from the catalogue fails the type check.
import type { ParseKeys } from "i18next";

export type TranslationKey = ParseKeys<"translation">;

export type Translate = (key: TranslationKey, values?: Record<string, unknown>) => string;
