// Whether an account deletion is recorded on this device, and how far it is: asked on start, on
// every focus and every account change, and every 5 s while a deletion runs or the question fails.
import { useCallback, useEffect, useRef, useState } from "react";
import { bridge } from "../../bridge/api";
import { errorCodeHandling } from "../../bridge/error-codes";
import { invokeCommand } from "../../bridge/invoke";
import { takeOrInvoke } from "../../entry/read-ahead";
import type { DeletionStatus } from "../../records/account";

export const deletionPollMs = 5000;

export interface DeletionState {
  status: DeletionStatus | null;
  loading: boolean;
  error: boolean;
  noReceiptConfirmed: boolean;
  dismiss: () => Promise<void>;
  refresh: () => void;
}

export function useAccountDeletionStatus(): DeletionState {
  const [status, setStatus] = useState<DeletionStatus | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState(false);
  const [noReceiptConfirmed, setNoReceiptConfirmed] = useState(false);
  const inFlight = useRef(false);
  const wanted = useRef(false);
  const changes = useRef(0);
  const mounted = useRef(true);

  const ask = useCallback(async () => {
    if (inFlight.current) {
      wanted.current = true;
      return;
    }
    inFlight.current = true;
    const counter = changes.current;
    const settle = (answer: DeletionStatus | null) => {
      setStatus(answer);
      setError(false);
      if (answer) setNoReceiptConfirmed(false);
      else if (counter === changes.current) setNoReceiptConfirmed(true);
    };
    try {
      // The first question takes the answer the document read ahead; the later ones ask the core.
      const answer = await takeOrInvoke("account_deletion_status");
      if (!mounted.current) return;
      settle(answer && typeof answer === "object" ? answer : null);
    } catch (failure) {
      // Without a platform nothing can be pending: the answer is as good as "none", so the root
      // goes on to sign-in instead of asking every 5 s about a deletion that cannot exist.
      if (mounted.current) {
        if (errorCodeHandling(failure)?.noPendingDeletion) settle(null);
        else setError(true);
      }
    } finally {
      inFlight.current = false;
      if (mounted.current) setLoading(false);
      if (wanted.current && mounted.current) {
        wanted.current = false;
        void ask();
      }
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    let active = true;
    let off: (() => void) | undefined;
    bridge()
      .listen("account-changed", () => {
        changes.current += 1;
        setNoReceiptConfirmed(false);
        void ask();
      })
      .then(
        (remove) => (active ? (off = remove) : remove()),
        () => active && setError(true),
      );
    void ask();
    const onFocus = () => void ask();
    window.addEventListener("focus", onFocus);
    return () => {
      active = false;
      mounted.current = false;
      off?.();
      window.removeEventListener("focus", onFocus);
    };
  }, [ask]);

  const polling = (status !== null || error) && status?.phase !== "completed";
  useEffect(() => {
    if (!polling) return;
    const timer = setInterval(() => void ask(), deletionPollMs);
    return () => clearInterval(timer);
  }, [polling, ask]);

  const dismiss = useCallback(async () => {
    try {
      await invokeCommand("account_dismiss_deletion");
    } catch {
      if (mounted.current) setError(true);
    }
    await ask();
  }, [ask]);

  return { status, loading, error, noReceiptConfirmed, dismiss, refresh: () => void ask() };
}
