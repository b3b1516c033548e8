// The inside of the context sidebar: the create-preset button of its header, the hint, the preset,
// the mode, the job, the documents, the instructions, the response length and the language, and
// the save status at the foot.
import { Code2, GraduationCap, Lightbulb, ListChecks, Phone, Plus, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { invokeCommand } from "../bridge/invoke";
import { AppSelect } from "../components/AppSelect";
import { AppTooltip } from "../components/AppTooltip";
import { shortenNoticeText } from "../workspace/errors";
import { workspaceNotices } from "../workspace/notices";
import { CharacterCount } from "./CharacterCount";
import { ContextDocuments } from "./ContextDocuments";
import { JobEditor } from "./JobEditor";
import { defaultPresetId, offeredModes, showsJobEditor } from "./model";
import type { ContextMode, ContextPresetSummary, ResponseLength } from "../records/project-context";
import { outputLanguageOptions } from "./output-languages";
import { PresetDeleteDialog, PresetField, PresetNameDialog, type PresetDialog } from "./PresetField";
import { useContextPresets } from "./useContextPresets";
import "./context.css";
import { useProjectContext } from "./useProjectContext";

const modeIcons: Record<(typeof offeredModes)[number], ReactNode> = {
  interview: <GraduationCap size={14} aria-hidden="true" />,
  codingInterview: <Code2 size={14} aria-hidden="true" />,
  quizTest: <ListChecks size={14} aria-hidden="true" />,
  call: <Phone size={14} aria-hidden="true" />,
};

// The answer languages the AI route supports, or null while unknown.
function useSupportedOutputLanguages(): readonly string[] | null {
  const [list, setList] = useState<readonly string[] | null>(null);
  useEffect(() => {
    let live = true;
    invokeCommand("autopilot_status").then(
      (status) => {
        const value = status?.supportedOutputLanguages;
        if (live && Array.isArray(value)) setList(value.filter((code): code is string => typeof code === "string"));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return list;
}

export interface ContextSidebarContentProps {
  projectId: string;
  header: ReactNode;
  hintShown: boolean;
  hintAttention?: boolean;
  onDismissHint: () => void;
}

export function ContextSidebarContent(props: ContextSidebarContentProps) {
  const { t, i18n } = useTranslation();
  const context = useProjectContext(props.projectId);
  const presets = useContextPresets();
  const [dialog, setDialog] = useState<PresetDialog>(null);
  const [opener, setOpener] = useState<HTMLElement | null>(null);
  const createButton = useRef<HTMLButtonElement>(null);
  const [fieldBusy, setFieldBusy] = useState(false);
  const supported = useSupportedOutputLanguages();
  const { summary } = context;
  const selectedId = summary?.presetId ?? defaultPresetId;

  // New errors become notices while no dialog shows them.
  const dialogRef = useRef(dialog);
  dialogRef.current = dialog;
  const lastError = useRef<string | null>(null);
  const shownError = context.error ?? presets.error;
  useEffect(() => {
    if (shownError && shownError !== lastError.current && !dialogRef.current) {
      workspaceNotices.show("session", { tone: "error", durationMs: 7000, content: { type: "message", message: shortenNoticeText(shownError) } });
    }
    lastError.current = shownError;
  }, [shownError]);

  const languageOptions = useMemo(
    () => outputLanguageOptions(i18n.language, supported, (language) => t("projects.context.language.auto", { language })),
    [i18n.language, supported, t],
  );
  // A language the route cannot answer in falls back to automatic.
  useEffect(() => {
    if (!summary || !supported || summary.language === "auto" || supported.includes(summary.language)) return;
    context.setLanguage("auto").catch(() => undefined);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- checks again only when the language or the supported list changes, not on every new summary
  }, [summary?.language, supported]);

  const busyField = async (work: () => Promise<unknown>) => {
    setFieldBusy(true);
    try {
      await work();
    } finally {
      setFieldBusy(false);
    }
  };
  const clearErrors = () => {
    context.clearError();
    presets.clearError();
  };
  const createPreset = (name: string) =>
    busyField(async () => {
      const created = await presets.createEmptyPreset(name);
      await context.applyPreset(created.id);
    });
  const renamePreset = (preset: ContextPresetSummary, name: string) => busyField(() => presets.renamePreset(preset.id, name));
  const deletePreset = (preset: ContextPresetSummary) =>
    busyField(async () => {
      await presets.deletePreset(preset.id);
      if (preset.id === selectedId) await context.detachPreset(preset.id);
    });
  const duplicatePreset = (preset: ContextPresetSummary) =>
    busyField(async () => {
      await context.saveActivePreset();
      const copy = await presets.duplicatePreset(preset.id, preset.id === selectedId ? props.projectId : undefined);
      await context.applyPreset(copy.id);
    }).catch(() => undefined);

  const contextBusy = context.isBusy;
  const createDisabled = contextBusy || context.isSaving || presets.operation !== null || !presets.isLoaded || !summary;
  const controlsDisabled = contextBusy || context.isSaving || !summary;
  const status = context.isApplyingPreset
    ? t("projects.context.customPresets.switching")
    : presets.operation
      ? t("projects.context.customPresets.working")
      : context.isSaving
        ? t("projects.context.saving")
        : "";
  const dialogError = presets.error ?? context.error;
  const mode = summary?.mode ?? "interview";

  return (
    <>
      <header className="workspace-context-sidebar-header" data-tolvek-drag-region="">
        {props.header}
        <AppTooltip label={t("projects.context.customPresets.createEmptyTitle")}>
          <button
            type="button"
            className="workspace-round-control workspace-context-create-preset"
            aria-label={t("projects.context.customPresets.createEmptyTitle")}
            disabled={createDisabled}
            ref={createButton}
            onClick={() => {
              clearErrors();
              setOpener(createButton.current);
              setDialog({ kind: "create" });
            }}
          >
            <Plus size={16} aria-hidden="true" />
          </button>
        </AppTooltip>
      </header>
      <div className="workspace-context-sidebar-body">
        {props.hintShown && (
          <div className={["context-hint", props.hintAttention ? "context-hint-attention" : ""].filter(Boolean).join(" ")}>
            <Lightbulb size={14} aria-hidden="true" />
            <p>{t("prompter.emptyHistory.contextHint")}</p>
            <button type="button" className="context-hint-close" aria-label={t("prompter.emptyHistory.contextHintDismiss")} onClick={props.onDismissHint}>
              <X size={12} aria-hidden="true" />
            </button>
          </div>
        )}
        <PresetField
          presets={presets.presets}
          selectedId={selectedId}
          loaded={presets.isLoaded}
          disabled={contextBusy || fieldBusy || presets.operation !== null}
          onSelect={(presetId) => void busyField(() => context.applyPreset(presetId)).catch(() => undefined)}
          onOpenDialog={(next, from) => {
            clearErrors();
            setOpener(from);
            setDialog(next);
          }}
          onDuplicate={duplicatePreset}
        />
        <div className="project-context-modes" role="group" aria-label={t("projects.context.modes.title")}>
          {offeredModes.map((value) => (
            <button
              key={value}
              type="button"
              className="project-context-mode"
              aria-pressed={mode === value}
              disabled={contextBusy || context.isChangingMode || !summary}
              onClick={() => context.setMode(value as ContextMode).catch((failure: unknown) => console.warn("Could not change the session mode", failure))}
            >
              {modeIcons[value]}
              <span>{t(`projects.context.modes.${value}`)}</span>
            </button>
          ))}
        </div>
        {summary && showsJobEditor(summary.mode) && (
          <JobEditor
            key={`${props.projectId}:${summary.presetId ?? ""}`}
            job={context.job}
            disabled={contextBusy}
            maxDescriptionChars={summary.maxJobDescriptionChars}
            onChange={context.setJob}
            onBlur={() => context.flushChanges().catch(() => undefined)}
          />
        )}
        <ContextDocuments context={context} />
        <section className="project-context-section">
          <header className="project-context-section-header">
            <label htmlFor={`context-instructions-${props.projectId}`}>{t("projects.context.instructionsTitle")}</label>
            <CharacterCount text={context.instructions} limit={summary?.maxInstructionsChars ?? 5000} />
          </header>
          <textarea
            id={`context-instructions-${props.projectId}`}
            className="project-context-instructions"
            placeholder={t("projects.context.instructionsPlaceholder")}
            spellCheck={false}
            value={context.instructions}
            aria-invalid={[...context.instructions].length > (summary?.maxInstructionsChars ?? 5000) ? true : undefined}
            disabled={!summary}
            onChange={(event) => context.setInstructions(event.target.value)}
            onBlur={() => context.flushChanges().catch(() => undefined)}
          />
        </section>
        <section className="project-context-section">
          <span className="project-context-label">{t("projects.context.responseLength.title")}</span>
          <AppSelect
            className="project-context-select"
            ariaLabel={t("projects.context.responseLength.title")}
            value={summary?.responseLength ?? "balanced"}
            disabled={controlsDisabled}
            options={(["concise", "balanced", "detailed"] as const).map((value) => ({ value, label: t(`projects.context.responseLength.${value}`) }))}
            onValueChange={(value) => context.setResponseLength(value as ResponseLength).catch(() => undefined)}
          />
        </section>
        <section className="project-context-section project-context-language-section">
          <span className="project-context-label">{t("projects.context.language.title")}</span>
          <AppSelect
            className="project-context-select"
            ariaLabel={t("projects.context.language.label")}
            value={summary?.language ?? "auto"}
            disabled={controlsDisabled}
            options={languageOptions}
            onValueChange={(value) => context.setLanguage(value).catch(() => undefined)}
          />
        </section>
      </div>
      <footer className="workspace-context-sidebar-footer context-save-status">
        <span role="status">{status}</span>
      </footer>
      {(dialog?.kind === "create" || dialog?.kind === "rename") && (
        <PresetNameDialog
          mode={dialog.kind}
          initialName={dialog.kind === "rename" ? dialog.preset.name : ""}
          error={dialogError}
          busy={fieldBusy}
          returnFocus={opener}
          onSubmit={(name) => (dialog.kind === "rename" ? renamePreset(dialog.preset, name) : createPreset(name))}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog?.kind === "delete" && (
        <PresetDeleteDialog
          preset={dialog.preset}
          error={dialogError}
          busy={fieldBusy}
          returnFocus={opener}
          onConfirm={() => deletePreset(dialog.preset)}
          onClose={() => setDialog(null)}
        />
      )}
    </>
  );
}
