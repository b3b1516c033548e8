// The select with its pop-up list of options.
import { Select } from "@base-ui/react/select";
import { CheckMark } from "./CheckMark";

function UpDownIndicator() {
  return (
    <svg className="macos-select-indicator" viewBox="0 0 8 12" width="8" height="12" aria-hidden="true">
      <path d="M1 4.5L4 1.5l3 3M1 7.5l3 3 3-3" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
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
