// The regenerate button of an answer: a refresh icon that spins while its answer is made again.
import { RefreshCw } from "lucide-react";
import type { ComponentProps, ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { AppTooltip } from "./AppTooltip";

export function RegenerateButton(props: {
  regenerating: boolean;
  disabled?: boolean;
  onClick: () => void;
  // The button element itself; one that decides for itself whether it is disabled lets the caller
  // change that without redrawing the tooltip around it.
  Button?: ComponentType<ComponentProps<"button">>;
}) {
  const { t } = useTranslation();
  const Button = props.Button ?? "button";
  const label = props.regenerating ? t("prompter.chrome.regenerating") : t("prompter.chrome.regenerateAnswer");
  return (
    <AppTooltip label={label}>
      <Button
        type="button"
        className="workspace-note-copy-button workspace-note-regenerate-button"
        aria-label={t("prompter.chrome.regenerateAnswer")}
        aria-busy={props.regenerating || undefined}
        disabled={props.disabled}
        onClick={props.onClick}
      >
        <RefreshCw size={14} aria-hidden="true" className={props.regenerating ? "is-regenerating" : undefined} />
      </Button>
    </AppTooltip>
  );
}
