// The workspace's main area while the demo is entered and its questions are not in yet.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { AppButton } from "../components/AppButton";
import { StatusSweepLabel } from "../components/StatusSweepLabel";
import { localizeCommandError } from "../bridge/errors";

export function ListenDemoPreparingView(props: {
  // The demo's mode badge.
  badge: ReactNode;
  preparing: boolean;
  error: string | null;
  limitReached: boolean;
  onStart: () => void;
}) {
  const { t } = useTranslation();
  const label = t("listenDemo.preparingContext");
  return (
    <div className="workspace-note-scroll" data-status-mode="listen">
      {props.badge}
      {props.preparing ? (
        <div className="workspace-analysis-status listen-demo-preparing" role="status" aria-live="polite">
          <StatusSweepLabel text={label} />
        </div>
      ) : props.error ? (
        <div className="listen-demo-preparation-error">
          <p role="alert">{localizeCommandError(props.error, t)}</p>
          <AppButton variant="primary" disabled={props.limitReached} onClick={props.onStart}>
            {t("listenDemo.start")}
          </AppButton>
        </div>
      ) : null}
    </div>
  );
}
