// The on/off switch of a setting.
import { Switch } from "@base-ui/react/switch";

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
