// A toolbar button that opens a side panel; hidden from keys and readers while the panel is docked open.
import type { ReactNode } from "react";
import { AppTooltip } from "../../components/AppTooltip";

export function PanelToggle(props: { edge: "leading" | "trailing"; className: string; label: string; collapsed: boolean; onToggle: () => void; icon: ReactNode }) {
  const classes = ["workspace-toolbar-panel-toggle", `is-${props.edge}`, props.collapsed ? "is-collapsed" : ""].filter(Boolean);
  return (
    <span className={classes.join(" ")} aria-hidden={props.collapsed ? true : undefined} inert={props.collapsed}>
      <AppTooltip label={props.label}>
        <button
          type="button"
          className={`workspace-round-control ${props.className}`}
          aria-pressed={false}
          aria-label={props.label}
          tabIndex={props.collapsed ? -1 : 0}
          onClick={props.onToggle}
        >
          {props.icon}
        </button>
      </AppTooltip>
    </span>
  );
}
