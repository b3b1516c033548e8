// The tooltip shown on hover or focus of the element it wraps.
import { Tooltip } from "@base-ui/react/tooltip";
import type { ReactElement, ReactNode } from "react";

export const tooltipDelayMs = 500;

export function AppTooltip(props: {
  label: ReactNode;
  children: ReactElement;
  side?: "top" | "bottom" | "left" | "right";
  multiline?: boolean;
}) {
  return (
    <Tooltip.Root>
      <Tooltip.Trigger delay={tooltipDelayMs} render={props.children} />
      <Tooltip.Portal>
        <Tooltip.Positioner className="app-tooltip-positioner" side={props.side ?? "bottom"} sideOffset={4} collisionPadding={8}>
          <Tooltip.Popup className={["app-tooltip-popup", props.multiline ? "is-multiline" : ""].filter(Boolean).join(" ")}>
            {props.label}
          </Tooltip.Popup>
        </Tooltip.Positioner>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}
