// The demo's way in, on the launcher's Listen tile.
import { Sparkles } from "lucide-react";
import { useTranslation } from "react-i18next";
import { AppTooltip } from "../components/AppTooltip";
import "./listen-demo.css";

export function ListenDemoTrigger(props: { disabled: boolean; onStart: () => void }) {
  const { t } = useTranslation();
  const label = t("listenDemo.trigger");
  return (
    <AppTooltip label={label}>
      <button type="button" className="workspace-listen-demo-trigger" aria-label={label} disabled={props.disabled} onClick={props.onStart}>
        <Sparkles size={12} aria-hidden="true" />
        <span>{t("listenDemo.compactTrigger")}</span>
      </button>
    </AppTooltip>
  );
}
