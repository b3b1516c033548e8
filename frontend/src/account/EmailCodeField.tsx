// The six slots of a sign-in code: typing or pasting fills them from the slot on (a whole pasted
// code from the first), arrows move between them, Backspace in an empty slot clears the one before.
import { useEffect, useRef, type ClipboardEvent, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { applyCodeInput, codeLength, codeSlots } from "./model";

export function EmailCodeField(props: {
  value: string;
  onChange: (value: string) => void;
  disabled?: boolean;
  required?: boolean;
  // The first slot takes the focus once it can, so that the code the user types goes into it.
  autoFocus?: boolean;
}) {
  const { t } = useTranslation();
  const inputs = useRef<(HTMLInputElement | null)[]>([]);
  const focusedOnce = useRef(false);
  useEffect(() => {
    if (!props.autoFocus || props.disabled || focusedOnce.current) return;
    focusedOnce.current = true;
    inputs.current[0]?.focus();
  }, [props.autoFocus, props.disabled]);
  const slots = codeSlots(props.value);
  const label = t("account.code");
  const focus = (index: number) => inputs.current[Math.max(0, Math.min(codeLength - 1, index))]?.focus();
  const enter = (index: number, text: string) => {
    const next = applyCodeInput(props.value, index, text);
    if (!next) return;
    props.onChange(next.value);
    if (next.focus !== null) focus(next.focus);
  };
  const onKeyDown = (index: number, event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowLeft") {
      event.preventDefault();
      focus(index - 1);
    } else if (event.key === "ArrowRight") {
      event.preventDefault();
      focus(index + 1);
    } else if (event.key === "Backspace" && slots[index] === "" && index > 0) {
      event.preventDefault();
      const next = applyCodeInput(props.value, index - 1, "");
      if (next) props.onChange(next.value);
      focus(index - 1);
    }
  };
  const onPaste = (index: number, event: ClipboardEvent<HTMLInputElement>) => {
    event.preventDefault();
    enter(index, event.clipboardData.getData("text"));
  };
  return (
    <div className="email-code-field" role="group" aria-labelledby="email-code-label">
      <span id="email-code-label" className="email-code-label">
        {label}
      </span>
      <div className="email-code-slots">
        {slots.map((slot, index) => (
          <input
            key={index}
            ref={(element) => {
              inputs.current[index] = element;
            }}
            type="text"
            inputMode="numeric"
            autoComplete={index === 0 ? "one-time-code" : "off"}
            pattern="[0-9]"
            aria-label={`${label} ${index + 1}`}
            value={slot}
            disabled={props.disabled}
            required={(props.required ?? true) && index === 0}
            onFocus={(event) => event.currentTarget.select()}
            onChange={(event) => {
              const typed = event.currentTarget.value;
              // Typing over a selected digit leaves only the new one; typing beside it keeps both.
              enter(index, typed.length === 2 && typed.startsWith(slot) ? typed.slice(1) : typed);
            }}
            onKeyDown={(event) => onKeyDown(index, event)}
            onPaste={(event) => onPaste(index, event)}
          />
        ))}
      </div>
    </div>
  );
}
