// The shared confirmation and form dialogs: one layout, Enter submits, focus returns where it was.
import { AlertDialog } from "@base-ui/react/alert-dialog";
import { Dialog } from "@base-ui/react/dialog";
import { useLayoutEffect, useRef, type FormEvent, type KeyboardEvent, type ReactNode } from "react";
import { AppButton } from "./AppButton";
import { useDialogAnalytics } from "./analytics-hooks";

const nonSubmittingTarget =
  'textarea, [contenteditable=""], [contenteditable="true"], select, [role="combobox"], [role="listbox"], [role="menu"], [aria-multiline="true"]';

export function submitPrimaryOnEnter(event: KeyboardEvent<HTMLElement>): void {
  if (event.key !== "Enter" || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  if (event.repeat || event.nativeEvent.isComposing || event.defaultPrevented) return;
  const popup = event.currentTarget;
  const focused = event.target instanceof Element ? event.target : null;
  if (focused?.closest(nonSubmittingTarget)) return;
  const dialog = focused?.closest('[role="dialog"], [role="alertdialog"]');
  if (dialog && dialog !== popup && popup.contains(dialog) && !dialog.contains(popup)) return;
  const primary = popup.querySelector<HTMLButtonElement>("[data-dialog-primary]");
  if (!primary) return;
  event.preventDefault();
  event.stopPropagation();
  if (primary.disabled || primary.getAttribute("aria-disabled") === "true") return;
  primary.click();
}

export function useReturnFocus(returnFocus: HTMLElement | null | undefined) {
  const target = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    target.current =
      returnFocus ?? (document.activeElement instanceof HTMLElement ? document.activeElement : null);
    // Only the element focused when the dialog first showed counts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return target;
}

interface SharedProps {
  analyticsId?: string | null;
  title: ReactNode;
  cancelLabel?: ReactNode;
  error?: ReactNode | null;
  isBusy?: boolean;
  onCancel: () => void;
  returnFocus?: HTMLElement | null;
}

function DialogFooter(props: {
  cancelLabel?: ReactNode;
  primaryLabel: ReactNode;
  destructive?: boolean;
  primaryDisabled: boolean;
  isBusy: boolean;
  onCancel: () => void;
}) {
  return (
    <footer className="app-dialog-footer">
      {props.cancelLabel !== undefined && props.cancelLabel !== null && (
        <AppButton variant="secondary" disabled={props.isBusy} onClick={props.onCancel}>
          {props.cancelLabel}
        </AppButton>
      )}
      <AppButton type="submit" variant={props.destructive ? "destructive" : "primary"} data-dialog-primary="" disabled={props.isBusy || props.primaryDisabled}>
        {props.primaryLabel}
      </AppButton>
    </footer>
  );
}

function useDialogBehaviour(props: SharedProps, primaryDisabled: boolean, onPrimary: () => void) {
  const record = useDialogAnalytics(props.analyticsId ?? null);
  const focus = useReturnFocus(props.returnFocus);
  const busy = props.isBusy ?? false;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy || primaryDisabled) return;
    record("confirm");
    onPrimary();
  };
  const dismiss = () => {
    if (busy) return;
    record("dismiss");
    props.onCancel();
  };
  const onOpenChange = (open: boolean) => {
    if (!open) dismiss();
  };
  return { submit, dismiss, onOpenChange, busy, focus };
}

export interface ConfirmDialogProps extends SharedProps {
  description: ReactNode;
  confirmLabel: ReactNode;
  // The confirmation removes something for good: its button warns instead of inviting.
  destructive?: boolean;
  confirmDisabled?: boolean;
  onConfirm: () => void;
}

function DialogError({ error }: { error?: ReactNode }) {
  return error ? (
    <p className="app-dialog-error" role="alert">
      {error}
    </p>
  ) : null;
}

export function ConfirmDialog(props: ConfirmDialogProps) {
  const disabled = props.confirmDisabled ?? false;
  const { submit, dismiss, onOpenChange, busy, focus } = useDialogBehaviour(props, disabled, props.onConfirm);
  return (
    <AlertDialog.Root open onOpenChange={onOpenChange}>
      <AlertDialog.Portal>
        <AlertDialog.Backdrop className="app-dialog-backdrop" />
        <AlertDialog.Viewport className="app-dialog-viewport">
          <AlertDialog.Popup className="app-dialog" finalFocus={focus} onKeyDown={submitPrimaryOnEnter}>
            <form onSubmit={submit}>
              <AlertDialog.Title>{props.title}</AlertDialog.Title>
              <AlertDialog.Description className="app-dialog-description">{props.description}</AlertDialog.Description>
              <DialogError error={props.error} />
              <DialogFooter
                cancelLabel={props.cancelLabel}
                primaryLabel={props.confirmLabel}
                destructive={props.destructive}
                primaryDisabled={disabled}
                isBusy={busy}
                onCancel={dismiss}
              />
            </form>
          </AlertDialog.Popup>
        </AlertDialog.Viewport>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

export interface FormDialogProps extends SharedProps {
  children?: ReactNode;
  cancelLabel: ReactNode;
  submitLabel: ReactNode;
  submitDisabled?: boolean;
  onSubmit: () => void;
  className?: string;
}

export function FormDialog(props: FormDialogProps) {
  const disabled = props.submitDisabled ?? false;
  const { submit, dismiss, onOpenChange, busy, focus } = useDialogBehaviour(props, disabled, props.onSubmit);
  return (
    <Dialog.Root open onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Backdrop className="app-dialog-backdrop" />
        <Dialog.Viewport className="app-dialog-viewport">
          <Dialog.Popup
            className={["app-dialog", props.className].filter(Boolean).join(" ")}
            finalFocus={focus}
            onKeyDown={submitPrimaryOnEnter}
          >
            <form onSubmit={submit}>
              <Dialog.Title>{props.title}</Dialog.Title>
              {props.children}
              <DialogError error={props.error} />
              <DialogFooter
                cancelLabel={props.cancelLabel}
                primaryLabel={props.submitLabel}
                primaryDisabled={disabled}
                isBusy={busy}
                onCancel={dismiss}
              />
            </form>
          </Dialog.Popup>
        </Dialog.Viewport>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
