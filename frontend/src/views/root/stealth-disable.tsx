// The confirmation before Stealth is turned off, and the tray's request that opens it.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { bridge } from "../../bridge/api";
import { ConfirmDialog } from "../../components/dialogs";

export function StealthDisableDialog(props: { onCancel: () => void; onConfirm: () => void }) {
  const { t } = useTranslation();
  return (
    <ConfirmDialog
      analyticsId="stealth_disable"
      title={t("stealthDisable.title")}
      description={t("stealthDisable.description")}
      cancelLabel={t("stealthDisable.cancel")}
      confirmLabel={t("stealthDisable.confirm")}
      onCancel={props.onCancel}
      onConfirm={props.onConfirm}
    />
  );
}

export function StealthDisableRequest(props: { enabled: boolean; onDisable: () => void }) {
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
      onCancel={() => setOpen(false)}
      onConfirm={() => {
        setOpen(false);
        if (live.current.enabled) live.current.onDisable();
      }}
    />
  );
}
