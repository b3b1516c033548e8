// The workspace's persistent offline notice while the signed-in account cannot reach the platform.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { useAccountContext } from "../../account/useAccount";
import { workspaceNotices } from "../../workspace/notices";

export function AccountNotices() {
  const { t } = useTranslation();
  const account = useAccountContext();
  const offline = account?.error === "NETWORK_UNAVAILABLE";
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
  return null;
}
