// The rename and delete dialogs of sessions.
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { localizeCommandError } from "../../bridge/errors";
import { ConfirmDialog, FormDialog } from "../../components/dialogs";
import type { StoredSession } from "../../records/sessions";

export function RenameSessionDialog(props: { session: StoredSession; onRename: (title: string) => void; onClose: () => void }) {
  const { t } = useTranslation();
  const [value, setValue] = useState(props.session.title ?? "");
  const selected = useRef(false);
  const trimmed = value.trim();
  return (
    <FormDialog
      analyticsId="session_rename"
      className="workspace-session-name-dialog"
      title={t("prompter.sessionDialog.renameTitle")}
      submitLabel={t("common.rename")}
      cancelLabel={t("common.cancel")}
      submitDisabled={trimmed.length === 0}
      onSubmit={() => {
        props.onRename(trimmed);
        props.onClose();
      }}
      onCancel={props.onClose}
    >
      <input
        className="app-dialog-input"
        aria-label={t("prompter.sessionDialog.renameTitle")}
        placeholder={t("history.untitled")}
        value={value}
        autoFocus
        onFocus={(event) => {
          if (selected.current) return;
          selected.current = true;
          event.currentTarget.select();
        }}
        onChange={(event) => setValue(event.target.value)}
      />
    </FormDialog>
  );
}

export function DeleteSessionsDialog(props: {
  sessions: StoredSession[];
  blockedByListen: boolean;
  onDelete: () => Promise<void>;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const many = props.sessions.length > 1;
  const confirm = () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    props.onDelete().then(
      () => props.onClose(),
      (failure: unknown) => {
        setBusy(false);
        setError(localizeCommandError(failure instanceof Error ? failure.message : String(failure), t));
      },
    );
  };
  return (
    <ConfirmDialog
      analyticsId="session_delete"
      title={
        many
          ? t("prompter.sessionDialog.deleteManyTitle", { count: props.sessions.length })
          : t("prompter.sessionDialog.deleteTitle")
      }
      description={
        props.blockedByListen
          ? t("prompter.sessionDialog.stopBeforeDelete")
          : many
            ? t("prompter.sessionDialog.deleteManyDescription", { count: props.sessions.length })
            : t("prompter.sessionDialog.deleteDescription", { name: props.sessions[0]?.title ?? "" })
      }
      confirmLabel={t("common.delete")}
      destructive
      cancelLabel={t("common.cancel")}
      confirmDisabled={props.blockedByListen}
      isBusy={busy}
      error={error}
      onConfirm={confirm}
      onCancel={props.onClose}
    />
  );
}
