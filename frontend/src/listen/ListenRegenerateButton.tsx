// The regenerate button of a Listen answer. Whether answers can be made again changes with every
// question heard and every answer filed; the buttons alone read it (from their section), so that
// the answers and their tooltips are not redrawn each time.
import { RefreshCw } from "lucide-react";
import { createContext, useContext, type ComponentProps } from "react";
import { useTranslation } from "react-i18next";
import { AppTooltip } from "../components/AppTooltip";

export const RegenerationBusyContext = createContext(false);

function ButtonUnlessBusy(props: ComponentProps<"button">) {
  const busy = useContext(RegenerationBusyContext);
  return <button {...props} disabled={busy} />;
}

export function ListenRegenerateButton(props: { regenerating: boolean; onClick: () => void }) {
  const { t } = useTranslation();
  const label = props.regenerating ? t("prompter.chrome.regenerating") : t("prompter.chrome.regenerateAnswer");
  return (
    <AppTooltip label={label}>
      <ButtonUnlessBusy
        type="button"
        className="workspace-note-copy-button workspace-note-regenerate-button"
        aria-label={t("prompter.chrome.regenerateAnswer")}
        aria-busy={props.regenerating || undefined}
        onClick={props.onClick}
      >
        <RefreshCw size={14} aria-hidden="true" className={props.regenerating ? "is-regenerating" : undefined} />
      </ButtonUnlessBusy>
    </AppTooltip>
  );
}
