// The drop-down menu opened by a trigger element.
import { Menu } from "@base-ui/react/menu";
import type { ReactElement, ReactNode } from "react";
import { renderEntries, type MenuEntry } from "./menu-entries";

export interface AppMenuProps {
  trigger: ReactElement;
  entries: readonly MenuEntry[];
  header?: ReactNode;
  align?: "start" | "center" | "end";
  side?: "top" | "bottom" | "left" | "right";
  sideOffset?: number;
  matchTriggerWidth?: boolean;
  // Given, the menu is open exactly while it is true.
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
}

export function AppMenu({
  trigger,
  entries,
  header,
  align = "start",
  side = "bottom",
  sideOffset = 4,
  matchTriggerWidth = false,
  open,
  onOpenChange,
}: AppMenuProps) {
  return (
    <Menu.Root highlightItemOnHover={false} open={open} onOpenChange={(next) => onOpenChange?.(next)}>
      <Menu.Trigger render={trigger} />
      <Menu.Portal>
        <Menu.Positioner className="app-menu-positioner" align={align} side={side} sideOffset={sideOffset} collisionPadding={8}>
          <Menu.Popup className={["app-menu-popup", matchTriggerWidth ? "is-trigger-width" : ""].filter(Boolean).join(" ")}>
            {header}
            {renderEntries(Menu, entries)}
          </Menu.Popup>
        </Menu.Positioner>
      </Menu.Portal>
    </Menu.Root>
  );
}
