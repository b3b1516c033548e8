// The toolbar's Stealth button: filled eye while on, outlined while off.
import { Eye } from "lucide-react";
import { useTranslation } from "react-i18next";
import { AppTooltip } from "../../components/AppTooltip";

function FilledStealthEye() {
  return (
    <svg width="20" height="20" viewBox="0 0 20 20" aria-hidden="true" className="workspace-stealth-eye">
      <path
        fill="currentColor"
        d="M10 4c-4.2 0-7.3 3.1-8.4 5.4a1.4 1.4 0 0 0 0 1.2C2.7 12.9 5.8 16 10 16s7.3-3.1 8.4-5.4a1.4 1.4 0 0 0 0-1.2C17.3 7.1 14.2 4 10 4Zm0 9.2a3.2 3.2 0 1 1 0-6.4 3.2 3.2 0 0 1 0 6.4Z"
      />
      <circle cx="10" cy="10" r="1.6" fill="currentColor" />
    </svg>
  );
}

export function StealthToggle(props: { enabled: boolean; onToggle: () => void }) {
  const { t } = useTranslation();
  const label = props.enabled ? t("prompter.menu.deactivateStealthMode") : t("prompter.menu.activateStealthMode");
  return (
    <AppTooltip label={label}>
      <button
        type="button"
        className={["workspace-round-control workspace-stealth-toggle", props.enabled ? "is-active" : ""].filter(Boolean).join(" ")}
        aria-pressed={props.enabled}
        aria-label={label}
        onClick={props.onToggle}
      >
        {props.enabled ? <FilledStealthEye /> : <Eye size={16} aria-hidden="true" />}
      </button>
    </AppTooltip>
  );
}
