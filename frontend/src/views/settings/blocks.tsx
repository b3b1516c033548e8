// The building blocks of the Settings panes.
import type { ReactNode } from "react";

export function SettingsSection(props: { title: ReactNode; description?: ReactNode; children: ReactNode; className?: string }) {
  return (
    <section className={["settings-section", props.className].filter(Boolean).join(" ")}>
      <header className="settings-section-heading">
        <h2>{props.title}</h2>
        {props.description && <p>{props.description}</p>}
      </header>
      <div className="settings-panel">{props.children}</div>
    </section>
  );
}

export function SettingsRow(props: {
  title: ReactNode;
  hint?: ReactNode;
  description?: ReactNode;
  children: ReactNode;
  className?: string;
}) {
  return (
    <div className={["settings-row", props.className].filter(Boolean).join(" ")}>
      <div className="settings-row-copy">
        <span>
          {props.title}
          {props.hint}
        </span>
        {props.description && <small>{props.description}</small>}
      </div>
      <div className="settings-row-control">{props.children}</div>
    </div>
  );
}

export interface SegmentOption {
  label: string;
  value: string;
  disabled?: boolean;
}

export function SegmentedControl(props: {
  label: string;
  options: readonly SegmentOption[];
  value: string;
  disabled?: boolean;
  onChange: (value: string) => void;
}) {
  return (
    <div className="app-segmented" role="group" aria-label={props.label}>
      {props.options.map((option) => {
        const pressed = option.value === props.value;
        return (
          <button
            key={option.value}
            type="button"
            aria-pressed={pressed}
            data-pressed={pressed ? "" : undefined}
            disabled={props.disabled || option.disabled}
            onClick={() => {
              if (!pressed) props.onChange(option.value);
            }}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
