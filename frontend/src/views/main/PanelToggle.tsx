// The round buttons that open and close the side panels: the toolbar's (hidden from keys and readers
// while their panel is docked open) and the one in each panel's own title bar.
import type { ReactNode } from "react";
import { AppTooltip } from "../../components/AppTooltip";

export function PanelButton(props: { className: string; label: string; onToggle: () => void; icon: ReactNode; tabIndex?: number }) {
  return (
    <AppTooltip label={props.label}>
      <button
        type="button"
        className={`workspace-round-control ${props.className}`}
        aria-pressed={false}
        aria-label={props.label}
        tabIndex={props.tabIndex}
        onClick={props.onToggle}
      >
        {props.icon}
      </button>
    </AppTooltip>
  );
}

export function PanelToggle(props: { edge: "leading" | "trailing"; className: string; label: string; collapsed: boolean; onToggle: () => void; icon: ReactNode }) {
  const classes = ["workspace-toolbar-panel-toggle", `is-${props.edge}`, props.collapsed ? "is-collapsed" : ""].filter(Boolean);
  return (
    <span className={classes.join(" ")} aria-hidden={props.collapsed ? true : undefined} inert={props.collapsed}>
      <PanelButton
        className={props.className}
        label={props.label}
        onToggle={props.onToggle}
        icon={props.icon}
        tabIndex={props.collapsed ? -1 : 0}
      />
    </span>
  );
}
