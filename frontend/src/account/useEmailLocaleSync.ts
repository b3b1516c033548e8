// Keeps the language of account e-mails equal to the interface language, once per user and
// language; a key that failed is not tried again until something changes it.
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { invokeCommand } from "../bridge/invoke";
import { resolveSupportedLanguage } from "../i18n/languages";
import type { AccountRecord } from "../records/account";

export interface LocaleSyncMemory {
  synced: string | null;
  failed: string | null;
  syncedUser: string | null;
}

// What to do for the account and interface language: nothing, count the key as synchronised, or
// send the language.
export function emailLocalePlan(
  account: AccountRecord | null,
  target: string,
  memory: LocaleSyncMemory,
): { action: "none" } | { action: "mark" | "send"; key: string; owner: string } {
  if (!account || account.capabilities?.email_locale !== true) return { action: "none" };
  const owner = account.profile.user_id;
  const key = `${owner}:${target}`;
  if (key === memory.failed) return { action: "none" };
  if (memory.synced === key) return { action: "none" };
  const matches =
    account.profile.email_locale === target && (account.capabilities?.auth_email_locale !== true || account.profile.auth_email_locale === target);
  const fresh = memory.syncedUser !== owner;
  if (matches && (fresh || memory.synced === key || memory.synced === null)) return { action: "mark", key, owner };
  return { action: "send", key, owner };
}

export function useEmailLocaleSync(account: AccountRecord | null): void {
  const { i18n } = useTranslation();
  const target = resolveSupportedLanguage(i18n.resolvedLanguage ?? i18n.language);
  const memory = useRef<LocaleSyncMemory>({ synced: null, failed: null, syncedUser: null });
  const queue = useRef<Promise<void>>(Promise.resolve());
  const userId = account?.profile.user_id ?? null;
  const capability = account?.capabilities?.email_locale === true;
  const authCapability = account?.capabilities?.auth_email_locale === true;
  const profileLocale = account?.profile.email_locale ?? null;
  const authLocale = account?.profile.auth_email_locale ?? null;
  const accountRef = useRef(account);
  accountRef.current = account;

  useEffect(() => {
    let cancelled = false;
    queue.current = queue.current.then(async () => {
      if (cancelled) return;
      const plan = emailLocalePlan(accountRef.current, target, memory.current);
      if (plan.action === "none") return;
      if (plan.key !== memory.current.failed) memory.current.failed = null;
      if (plan.action === "mark") {
        memory.current.synced = plan.key;
        memory.current.syncedUser = plan.owner;
        return;
      }
      try {
        await invokeCommand("account_update_email_locale", { owner: plan.owner, locale: target });
        // Kept even when the language has changed meanwhile: the account now has this one, and the
        // run queued behind this one must know it to send the newer language.
        memory.current.synced = plan.key;
        memory.current.syncedUser = plan.owner;
      } catch (error) {
        if (cancelled) return;
        memory.current.failed = plan.key;
        console.error("Could not synchronize the account email language", error);
      }
    });
    return () => {
      cancelled = true;
    };
  }, [userId, capability, authCapability, profileLocale, authLocale, target]);
}
