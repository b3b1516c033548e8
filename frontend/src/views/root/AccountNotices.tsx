// The workspace's account notices: the persistent offline notice while the signed-in account cannot
// reach the platform, and a short error notice for any other account error.
import { errorIs } from "../../bridge/error-codes";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { accountErrorKey } from "../../account/model";
import { useAccountContext } from "../../account/useAccount";
import { workspaceNotices } from "../../workspace/notices";

export function AccountNotices() {
  const { t } = useTranslation();
  const account = useAccountContext();
  const error = account?.error ?? null;
  const offline = errorIs(error, "NETWORK_UNAVAILABLE");
  const refresh = account?.refresh;
  useEffect(() => {
    if (!offline) return;
    workspaceNotices.show("offline", {
      persistent: true,
      tone: "error",
      content: { type: "message", message: t("account.offlineWorkspace") },
      action: { label: t("signIn.retry"), onClick: () => void refresh?.() },
    });
    return () => workspaceNotices.hide("offline");
  }, [offline, refresh, t]);
  useEffect(() => {
    const key = offline ? null : accountErrorKey(error);
    if (key) workspaceNotices.show("session", { tone: "error", durationMs: 6000, content: { type: "message", message: t(key) } });
  }, [error, offline, t]);
  return null;
}
