// The preset of the context: the select with its delete entries, the actions menu and the dialogs
// that create, rename and delete presets.
import { Ellipsis, Trash2 } from "lucide-react";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ConfirmDialog, FormDialog } from "../components/dialogs";
import { AppMenu } from "../components/AppMenu";
import type { MenuEntry } from "../components/menu-entries";
import { defaultPresetId } from "./model";
import type { ContextPresetSummary } from "../records/project-context";

export const presetNameMaxChars = 80;

export type PresetDialog =
  | { kind: "create" }
  | { kind: "rename"; preset: ContextPresetSummary }
  | { kind: "delete"; preset: ContextPresetSummary }
  | null;

export function PresetNameDialog(props: {
  mode: "create" | "rename";
  initialName: string;
  error: string | null;
  busy: boolean;
  onSubmit: (name: string) => Promise<void>;
  onClose: () => void;
  returnFocus: HTMLElement | null;
}) {
  const { t } = useTranslation();
  const [name, setName] = useState(props.initialName);
  const trimmed = name.trim();
  return (
    <FormDialog
      analyticsId={props.mode === "create" ? "preset_create" : "preset_rename"}
      className="context-preset-name-dialog"
      title={t(props.mode === "create" ? "projects.context.customPresets.createEmptyTitle" : "projects.context.customPresets.renameTitle")}
      submitLabel={t(props.mode === "create" ? "common.create" : "common.rename")}
      cancelLabel={t("common.cancel")}
      submitDisabled={trimmed.length === 0}
      isBusy={props.busy}
      error={props.error}
      returnFocus={props.returnFocus}
      onSubmit={() => {
        props.onSubmit(trimmed).then(props.onClose, () => undefined);
      }}
      onCancel={props.onClose}
    >
      <input
        className="app-dialog-input"
        aria-label={t("projects.context.customPresets.nameLabel")}
        placeholder={t("projects.context.customPresets.namePlaceholder")}
        maxLength={presetNameMaxChars}
        value={name}
        autoFocus
        onChange={(event) => setName(event.target.value)}
      />
    </FormDialog>
  );
}

export function PresetDeleteDialog(props: {
  preset: ContextPresetSummary;
  error: string | null;
  busy: boolean;
  onConfirm: () => Promise<void>;
  onClose: () => void;
  returnFocus: HTMLElement | null;
}) {
  const { t } = useTranslation();
  return (
    <ConfirmDialog
      analyticsId="preset_delete"
      title={t("projects.context.customPresets.deleteTitle", { name: props.preset.name })}
      description={t("projects.context.customPresets.deleteDescription")}
      confirmLabel={t("projects.context.customPresets.deleteConfirm")}
      destructive
      cancelLabel={t("common.cancel")}
      isBusy={props.busy}
      error={props.error}
      returnFocus={props.returnFocus}
      onConfirm={() => {
        props.onConfirm().then(props.onClose, () => undefined);
      }}
      onCancel={props.onClose}
    />
  );
}

export function PresetField(props: {
  presets: readonly ContextPresetSummary[];
  selectedId: string;
  loaded: boolean;
  disabled: boolean;
  onSelect: (presetId: string) => void;
  // `opener` is the control that focus returns to when the dialog closes.
  onOpenDialog: (dialog: PresetDialog, opener: HTMLElement | null) => void;
  onDuplicate: (preset: ContextPresetSummary) => void;
}) {
  const { t } = useTranslation();
  const selector = useRef<HTMLButtonElement>(null);
  const [listOpen, setListOpen] = useState(false);
  const actionsTrigger = useRef<HTMLButtonElement>(null);
  const open = (dialog: PresetDialog, opener: HTMLElement | null) => props.onOpenDialog(dialog, opener);
  const selected = props.presets.find((preset) => preset.id === props.selectedId);
  const text = selected?.name ?? t("projects.context.customPresets.empty");
  const selectDisabled = props.disabled || !props.loaded || props.presets.length === 0;
  const choices: MenuEntry[] = props.presets.flatMap((preset): MenuEntry[] => {
    const choice: MenuEntry = {
      id: `preset-${preset.id}`,
      type: "checkbox",
      label: preset.name,
      checked: preset.id === props.selectedId,
      onSelect: () => {
        if (preset.id !== props.selectedId) props.onSelect(preset.id);
      },
    };
    if (preset.isBuiltIn || preset.id === defaultPresetId) return [choice];
    // A saved preset is deleted from its own row, without choosing it first.
    const keep = (event: React.SyntheticEvent) => event.stopPropagation();
    const trailing = (
      <button
        type="button"
        className="context-preset-delete"
        aria-label={`${t("common.delete")}: ${preset.name}`}
        onPointerDown={keep}
        onPointerUp={keep}
        onMouseDown={keep}
        onMouseUp={keep}
        onClick={(event) => {
          event.stopPropagation();
          event.preventDefault();
          setListOpen(false);
          open({ kind: "delete", preset }, selector.current);
        }}
      >
        <Trash2 size={14} aria-hidden="true" />
      </button>
    );
    return [{ ...choice, trailing }];
  });
  const builtIn = !selected || selected.isBuiltIn || selected.id === defaultPresetId;
  const actions: MenuEntry[] = selected
    ? [
        { id: "create", label: t("projects.context.customPresets.create"), onSelect: () => open({ kind: "create" }, actionsTrigger.current) },
        { id: "preset-create-separator", type: "separator" },
        ...(builtIn
          ? []
          : [{ id: "rename", label: t("projects.context.customPresets.rename"), onSelect: () => open({ kind: "rename", preset: selected }, actionsTrigger.current) }]),
        { id: "duplicate", label: t("projects.context.customPresets.duplicate"), onSelect: () => props.onDuplicate(selected) },
        ...(builtIn
          ? []
          : ([
              { id: "preset-separator", type: "separator" },
              { id: "delete", label: t("common.delete"), onSelect: () => open({ kind: "delete", preset: selected }, actionsTrigger.current) },
            ] as MenuEntry[])),
      ]
    : [];
  const label = t("projects.context.customPresets.select");
  return (
    <div className="context-presets-field">
      <span className="project-context-label">{label}</span>
      <div className="context-presets-row">
        {selectDisabled ? (
          <button type="button" className="macos-select-trigger context-presets-selector" aria-label={`${label}: ${text}`} disabled>
            <span className="app-select-value">{text}</span>
          </button>
        ) : (
          <AppMenu
            align="start"
            matchTriggerWidth
            open={listOpen}
            onOpenChange={setListOpen}
            entries={choices}
            trigger={
              <button ref={selector} type="button" className="macos-select-trigger context-presets-selector" aria-label={`${label}: ${text}`}>
                <span className="app-select-value">{text}</span>
              </button>
            }
          />
        )}
        {selected && (
          <AppMenu
            align="end"
            entries={actions}
            trigger={
              <button
                ref={actionsTrigger}
                type="button"
                className="workspace-round-control context-presets-actions-trigger"
                aria-label={t("projects.context.customPresets.manage", { name: selected.name })}
                disabled={props.disabled}
              >
                <Ellipsis size={14} aria-hidden="true" />
              </button>
            }
          />
        )}
      </div>
    </div>
  );
}
