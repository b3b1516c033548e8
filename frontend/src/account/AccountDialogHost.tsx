// The workspace's sign-in dialog: cloud work that finds nobody signed in opens it through the
// sign-in gate, and it answers with the user id once somebody has signed in.
import { Dialog } from "@base-ui/react/dialog";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { AppButton } from "../components/AppButton";
import { useDialogAnalytics } from "../components/analytics-hooks";
import { registerAccountDialog, type SignInDialogControls } from "../cloud/sign-in-gate";
import { AccountSettings } from "./AccountSettings";

export function AccountDialogHost() {
  const { t } = useTranslation();
  const [controls, setControls] = useState<SignInDialogControls | null>(null);
  const current = useRef<SignInDialogControls | null>(null);
  const record = useDialogAnalytics("sign_in", controls !== null);
  useEffect(() => {
    try {
      return registerAccountDialog((next) => {
        current.current = next;
        setControls(next);
      });
    } catch (error) {
      console.error("Could not register the sign-in dialog", error);
      return undefined;
    }
  }, []);
  if (!controls) return null;
  const close = () => {
    current.current = null;
    setControls(null);
  };
  return (
    <Dialog.Root
      open
      onOpenChange={(open) => {
        if (open) return;
        record("dismiss");
        controls.cancel();
        close();
      }}
    >
      <Dialog.Portal>
        <Dialog.Backdrop className="app-dialog-backdrop" />
        <Dialog.Viewport className="app-dialog-viewport">
          <Dialog.Popup className="app-dialog account-sign-in-dialog">
            <Dialog.Title className="account-sign-in-dialog-title">{t("account.title")}</Dialog.Title>
            <AccountSettings
              onAuthenticated={(userId) => {
                if (current.current !== controls) return;
                record("confirm");
                controls.complete(userId);
                close();
              }}
            />
            <footer className="app-dialog-footer">
              <AppButton
                onClick={() => {
                  record("dismiss");
                  controls.cancel();
                  close();
                }}
              >
                {t("common.cancel")}
              </AppButton>
            </footer>
          </Dialog.Popup>
        </Dialog.Viewport>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
