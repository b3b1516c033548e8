// Shared drop-down and context menus, selects, tooltips and the switch.
import { ContextMenu } from "@base-ui/react/context-menu";
import { Menu } from "@base-ui/react/menu";
import { Select } from "@base-ui/react/select";
import { Switch } from "@base-ui/react/switch";
import { Tooltip } from "@base-ui/react/tooltip";
import type { ReactElement, ReactNode } from "react";

export type MenuEntry =
  | { id: string; type: "separator" }
  | {
      id: string;
      type: "checkbox";
      label: ReactNode;
      checked: boolean;
      disabled?: boolean;
      icon?: ReactNode;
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

export function CheckMark() {
  return (
    <svg className="app-check-mark" viewBox="0 0 12 8" width="12" height="8" aria-hidden="true">
      <path d="M1 4l3 3 7-6" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

function UpDownIndicator() {
  return (
    <svg className="macos-select-indicator" viewBox="0 0 8 12" width="8" height="12" aria-hidden="true">
      <path d="M1 4.5L4 1.5l3 3M1 7.5l3 3 3-3" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export function menuItemClassName(entry: MenuEntry, checkColumn: boolean, extra?: string): string {
  if (entry.type === "separator") return "app-menu-separator";
  const classes = ["app-menu-item"];
  if (extra) classes.push(extra);
  if (checkColumn) classes.push("has-check-column");
  if (entry.icon) classes.push("has-icon");
  if (entry.type !== "checkbox" && entry.trailing) classes.push("has-trailing");
  return classes.join(" ");
}

export function hasCheckColumn(entries: readonly MenuEntry[]): boolean {
  return entries.some((entry) => entry.type === "checkbox" && entry.checked);
}

type MenuParts = typeof Menu | typeof ContextMenu;

function renderEntries(parts: MenuParts, entries: readonly MenuEntry[]) {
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
        {entry.type !== "checkbox" && entry.trailing}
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

export interface AppMenuProps {
  trigger: ReactElement;
  entries: readonly MenuEntry[];
  header?: ReactNode;
  align?: "start" | "center" | "end";
  side?: "top" | "bottom" | "left" | "right";
  sideOffset?: number;
  matchTriggerWidth?: boolean;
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
  onOpenChange,
}: AppMenuProps) {
  return (
    <Menu.Root highlightItemOnHover={false} onOpenChange={(open) => onOpenChange?.(open)}>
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

export interface SelectOption {
  value: string;
  label: string;
  disabled?: boolean;
}

export interface AppSelectProps {
  options: readonly SelectOption[];
  value: string | null;
  onValueChange: (value: string) => void;
  placeholder?: string;
  ariaLabel: string;
  id?: string;
  className?: string;
  disabled?: boolean;
  onOpenChange?: (open: boolean) => void;
}

export function AppSelect(props: AppSelectProps) {
  const chosen = props.options.find((option) => option.value === props.value);
  return (
    <Select.Root
      value={props.value}
      disabled={props.disabled ?? false}
      highlightItemOnHover={false}
      onOpenChange={(open) => props.onOpenChange?.(open)}
      onValueChange={(value) => {
        if (value !== null && value !== undefined) props.onValueChange(value as string);
      }}
    >
      <Select.Trigger
        id={props.id}
        aria-label={props.ariaLabel}
        className={["macos-select-trigger", props.className].filter(Boolean).join(" ")}
      >
        <span className="app-select-value">{chosen ? chosen.label : props.placeholder}</span>
        <UpDownIndicator />
      </Select.Trigger>
      <Select.Portal>
        <Select.Positioner
          className="app-menu-positioner app-select-positioner"
          align="start"
          alignItemWithTrigger={false}
          sideOffset={4}
          collisionPadding={8}
        >
          <Select.Popup className="app-menu-popup app-select-popup">
            <Select.ScrollUpArrow className="app-select-scroll-arrow" />
            <Select.List className="app-select-list">
              {props.options.map((option) => (
                <Select.Item
                  key={option.value}
                  value={option.value}
                  disabled={option.disabled}
                  className="app-menu-item app-select-item has-check-column"
                >
                  <span className="app-menu-indicator">
                    <Select.ItemIndicator>
                      <CheckMark />
                    </Select.ItemIndicator>
                  </span>
                  <Select.ItemText className="app-menu-label">{option.label}</Select.ItemText>
                </Select.Item>
              ))}
            </Select.List>
            <Select.ScrollDownArrow className="app-select-scroll-arrow" />
          </Select.Popup>
        </Select.Positioner>
      </Select.Portal>
    </Select.Root>
  );
}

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

export function SettingsToggle(props: {
  checked: boolean;
  label: string;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <Switch.Root
      className="settings-toggle"
      aria-label={props.label}
      checked={props.checked}
      disabled={props.disabled ?? false}
      onCheckedChange={(checked) => props.onChange(checked)}
    >
      <Switch.Thumb className="settings-toggle-thumb" />
    </Switch.Root>
  );
}
