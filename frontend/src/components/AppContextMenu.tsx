// The context menu of the element it wraps.
import { ContextMenu } from "@base-ui/react/context-menu";
import type { ReactNode } from "react";
import { renderEntries, type MenuEntry } from "./menu-entries";

export function AppContextMenu(props: { children: ReactNode; entries: readonly MenuEntry[]; onOpenChange?: (open: boolean) => void }) {
  return (
    <ContextMenu.Root highlightItemOnHover={false} onOpenChange={(open) => props.onOpenChange?.(open)}>
      <ContextMenu.Trigger>{props.children}</ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Positioner className="app-menu-positioner" sideOffset={2} collisionPadding={8}>
          <ContextMenu.Popup className="app-menu-popup">{renderEntries(ContextMenu, props.entries)}</ContextMenu.Popup>
        </ContextMenu.Positioner>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}
