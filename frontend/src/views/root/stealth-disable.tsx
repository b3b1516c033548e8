// The confirmation before Stealth is turned off, and the tray's request that opens it.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { bridge } from "../../bridge/api";
import { ConfirmDialog } from "../../components/dialogs";
import type { TranslationKey } from "../../i18n/keys";

// Where windows cannot be kept out of other programs' captures (X11), Tolvek is visible there with
// Stealth on as well: the question then says what Stealth does instead of warning of a change that
// turning it off would not make.
export function stealthDisableDescriptionKey(contentProtected: boolean): TranslationKey {
  return contentProtected ? "stealthDisable.description" : "onboarding.stealthUnavailableBody";
}

export function StealthDisableDialog(props: { contentProtected: boolean; onCancel: () => void; onConfirm: () => void }) {
  const { t } = useTranslation();
  return (
    <ConfirmDialog
      analyticsId="stealth_disable"
      title={t("stealthDisable.title")}
      description={t(stealthDisableDescriptionKey(props.contentProtected))}
      cancelLabel={t("stealthDisable.cancel")}
      confirmLabel={t("stealthDisable.confirm")}
      onCancel={props.onCancel}
      onConfirm={props.onConfirm}
    />
  );
}

export function StealthDisableRequest(props: { enabled: boolean; contentProtected: boolean; onDisable: () => void }) {
  const [open, setOpen] = useState(false);
  const live = useRef(props);
  live.current = props;
  useEffect(() => {
    let active = true;
    let off: (() => void) | undefined;
    bridge()
      .listen("workspace-stealth-disable-request", () => setOpen(true))
      .then(
        (remove) => (active ? (off = remove) : remove()),
        (error: unknown) => console.error("Could not follow the Stealth request of the tray", error),
      );
    return () => {
      active = false;
      off?.();
    };
  }, []);
  if (!open) return null;
  return (
    <StealthDisableDialog
      contentProtected={props.contentProtected}
      onCancel={() => setOpen(false)}
      onConfirm={() => {
        setOpen(false);
        if (live.current.enabled) live.current.onDisable();
      }}
    />
  );
}
