// The entries of a drop-down or context menu and how both kinds of menu draw them.
import type { ContextMenu } from "@base-ui/react/context-menu";
import type { Menu } from "@base-ui/react/menu";
import type { ReactNode } from "react";
import { CheckMark } from "./CheckMark";

export type MenuEntry =
  | { id: string; type: "separator" }
  | {
      id: string;
      type: "checkbox";
      label: ReactNode;
      checked: boolean;
      disabled?: boolean;
      icon?: ReactNode;
      // A control at the row's end that acts on the row's subject without choosing it.
      trailing?: ReactNode;
      onSelect: (checked: boolean) => void;
    }
  | {
      id: string;
      type?: "item";
      label: ReactNode;
      disabled?: boolean;
      icon?: ReactNode;
      trailing?: ReactNode;
      onSelect: () => void;
    };

export function menuItemClassName(entry: MenuEntry, checkColumn: boolean, extra?: string): string {
  if (entry.type === "separator") return "app-menu-separator";
  const classes = ["app-menu-item"];
  if (extra) classes.push(extra);
  if (checkColumn) classes.push("has-check-column");
  if (entry.icon) classes.push("has-icon");
  if (entry.trailing) classes.push("has-trailing");
  return classes.join(" ");
}

export function hasCheckColumn(entries: readonly MenuEntry[]): boolean {
  return entries.some((entry) => entry.type === "checkbox" && entry.checked);
}

type MenuParts = typeof Menu | typeof ContextMenu;

export function renderEntries(parts: MenuParts, entries: readonly MenuEntry[]) {
  const checkColumn = hasCheckColumn(entries);
  return entries.map((entry) => {
    if (entry.type === "separator") return <div key={entry.id} role="separator" className="app-menu-separator" />;
    const content = (
      <>
        {checkColumn && (
          <span className="app-menu-indicator">{entry.type === "checkbox" && entry.checked ? <CheckMark /> : null}</span>
        )}
        {entry.icon && <span className="app-menu-icon">{entry.icon}</span>}
        <span className="app-menu-label">{entry.label}</span>
        {entry.trailing}
      </>
    );
    if (entry.type === "checkbox") {
      return (
        <parts.CheckboxItem
          key={entry.id}
          className={menuItemClassName(entry, checkColumn)}
          checked={entry.checked}
          disabled={entry.disabled}
          closeOnClick
          onCheckedChange={(checked: boolean) => entry.onSelect(checked)}
        >
          {content}
        </parts.CheckboxItem>
      );
    }
    return (
      <parts.Item
        key={entry.id}
        className={menuItemClassName(entry, checkColumn)}
        disabled={entry.disabled}
        onClick={() => entry.onSelect()}
      >
        {content}
      </parts.Item>
    );
  });
}
