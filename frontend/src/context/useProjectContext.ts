// The context of the shown project: loading, the working copies of the instructions and the job
// with their autosave, and one chain of context operations that never overlap.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { CommandArgs } from "../bridge/commands";
import { invokeCommand } from "../bridge/invoke";
import { workspaceNotices } from "../workspace/notices";
import { pendingSaves, registerFlusher, trackPendingSave, withTimeout } from "./flush";
import { checkMaterialLimits, documentTooLarge, uploadFailureText, uploadRequest, type ContextFile } from "./materials";
import { changeTarget, cutText, editablePresetId, hasUnsavedPresetChanges, jobOf, mergeMissing, sameJob } from "./model";
import type { ContextMode, JobContext, ProjectContextStatus, ResponseLength } from "../records/project-context";
import { prepareProjectContext, schedulePrepareProjectContext } from "./preparation";
import { errorText } from "../bridge/errors";

export const operationTimeoutMs = 60_000;
export const autosaveDelayMs = 700;
const noticeMs = 7000;

const emptyJob: JobContext = { link: "", description: "" };

interface HookState {
  generation: number;
  projectId: string;
  mounted: boolean;
  summary: ProjectContextStatus | null;
  instructions: string;
  job: JobContext;
  savedInstructions: string | null;
  savedJob: JobContext | null;
  loadPromise: Promise<void>;
  loadError: unknown;
  lastOpError: unknown;
  chain: Promise<void>;
  timer: ReturnType<typeof setTimeout> | undefined;
  saving: number;
}

function showSessionError(message: string): void {
  workspaceNotices.show("session", { tone: "error", durationMs: noticeMs, content: { type: "message", message } });
}

export function useProjectContext(projectId: string) {
  const { t } = useTranslation();
  const [summary, setSummaryState] = useState<ProjectContextStatus | null>(null);
  const [instructions, setInstructionsState] = useState("");
  const [job, setJobState] = useState<JobContext>(emptyJob);
  const [uploadingName, setUploadingName] = useState<string | null>(null);
  const [removingId, setRemovingId] = useState<string | null>(null);
  const [isApplyingPreset, setApplying] = useState(false);
  const [isSaving, setSaving] = useState(false);
  const [isChangingMode, setChangingMode] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The project the state above belongs to: the render that brings a new project comes before the
  // effect that clears the old one's state, and must not show the old project under the new id
  // (nor let an edit start there).
  const [stateProject, setStateProject] = useState(projectId);
  const ref = useRef<HookState>({
    generation: 0,
    projectId,
    mounted: true,
    summary: null,
    instructions: "",
    job: emptyJob,
    savedInstructions: null,
    savedJob: null,
    loadPromise: Promise.resolve(),
    loadError: null,
    lastOpError: null,
    chain: Promise.resolve(),
    timer: undefined,
    saving: 0,
  });
  const r = ref.current;
  const tRef = useRef(t);
  tRef.current = t;

  const shown = (pid: string, gen: number) => r.mounted && r.generation === gen && r.projectId === pid;

  const setSummary = (status: ProjectContextStatus | null) => {
    r.summary = status ? mergeMissing(r.summary, status) : null;
    setSummaryState(r.summary);
  };
  const takeWhole = (status: ProjectContextStatus) => {
    setSummary(status);
    r.instructions = status.customInstructions ?? "";
    r.job = jobOf(status);
    r.savedInstructions = r.instructions;
    r.savedJob = r.job;
    setInstructionsState(r.instructions);
    setJobState(r.job);
  };
  const setErrorText = (value: unknown) => {
    const text = errorText(value);
    setError(text || tRef.current("projects.context.uploadErrors.unreadable"));
  };

  // One operation of the chain; `persistent` ones run and report even after the project changed.
  const enqueue = <T>(pid: string, gen: number, persistent: boolean, run: () => Promise<T>): Promise<T | undefined> => {
    const op = r.chain.then(async () => {
      if (!persistent && !shown(pid, gen)) return undefined;
      return withTimeout(run(), operationTimeoutMs, "A session context operation");
    });
    r.chain = op.then(
      () => undefined,
      () => undefined,
    );
    const reported = op.catch((failure: unknown) => {
      if (shown(pid, gen)) {
        r.lastOpError = failure;
        setErrorText(failure);
      } else if (persistent) {
        console.warn("Could not save the context of a session that is no longer open", failure);
        const reason = cutText(errorText(failure), 100) || tRef.current("projects.context.uploadErrors.unreadable");
        showSessionError(tRef.current("projects.context.saveFailed", { reason }));
      }
      throw failure;
    });
    if (persistent) trackPendingSave(pid, reported.catch(() => undefined));
    return reported;
  };

  // After a change: the answer is taken, and a project that drifted from its custom preset writes
  // the change into that preset.
  const afterChange = async (pid: string, gen: number, status: ProjectContextStatus, onTaken?: (s: ProjectContextStatus) => void) => {
    if (shown(pid, gen)) {
      setSummary(status);
      onTaken?.(status);
    }
    schedulePrepareProjectContext(pid);
    if (!hasUnsavedPresetChanges(status)) return status;
    const saved = await invokeCommand("context_preset_save_current", { sourceContextId: pid });
    if (shown(pid, gen)) {
      setSummary(saved);
      onTaken?.(saved);
    }
    return saved;
  };

  const beginSave = () => {
    r.saving += 1;
    setSaving(true);
  };
  const endSave = () => {
    r.saving = Math.max(0, r.saving - 1);
    if (r.saving === 0) setSaving(false);
  };

  const queueSaves = (
    pid: string,
    gen: number,
    presetId: string | null,
    texts: { instructions: string; savedInstructions: string | null; job: JobContext; savedJob: JobContext | null },
  ) => {
    if (texts.instructions !== texts.savedInstructions) {
      const text = texts.instructions;
      if (shown(pid, gen)) r.savedInstructions = text;
      beginSave();
      enqueue(pid, gen, true, async () => {
        const { command, target } = changeTarget("set_instructions", pid, presetId);
        let status: ProjectContextStatus;
        try {
          status = await invokeCommand(command, { ...target, customInstructions: text });
        } catch (failure) {
          if (shown(pid, gen) && r.savedInstructions === text) r.savedInstructions = null;
          throw failure;
        }
        if (shown(pid, gen)) r.savedInstructions = status.customInstructions;
        await afterChange(pid, gen, status, (s) => {
          r.savedInstructions = s.customInstructions;
        });
      })
        .catch(() => undefined)
        .finally(endSave);
    }
    if (!sameJob(texts.job, texts.savedJob)) {
      const value = { ...texts.job };
      if (shown(pid, gen)) r.savedJob = value;
      beginSave();
      enqueue(pid, gen, true, async () => {
        const { command, target } = changeTarget("set_job", pid, presetId);
        let status: ProjectContextStatus;
        try {
          status = await invokeCommand(command, { ...target, job: value });
        } catch (failure) {
          if (shown(pid, gen) && sameJob(r.savedJob, value)) r.savedJob = null;
          throw failure;
        }
        const mark = (s: ProjectContextStatus) => {
          r.savedJob = jobOf(s);
        };
        if (shown(pid, gen)) mark(status);
        await afterChange(pid, gen, status, mark);
      })
        .catch(() => undefined)
        .finally(endSave);
    }
  };

  const flushChanges = useCallback(async (): Promise<void> => {
    clearTimeout(r.timer);
    r.timer = undefined;
    const pid = r.projectId;
    const gen = r.generation;
    await r.loadPromise;
    if (!shown(pid, gen)) {
      await pendingSaves(pid);
      return;
    }
    if (r.loadError) throw r.loadError;
    if (!r.summary) return;
    r.lastOpError = null;
    queueSaves(pid, gen, editablePresetId(r.summary), r);
    await r.chain;
    if (r.lastOpError) throw r.lastOpError;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the helpers read everything through the one ref, so the first render's are as current as any
  }, []);

  // Loading whenever the shown project changes; leaving saves what is still unsaved.
  useEffect(() => {
    r.mounted = true;
    r.generation += 1;
    const gen = r.generation;
    r.projectId = projectId;
    r.summary = null;
    r.instructions = "";
    r.job = emptyJob;
    r.savedInstructions = null;
    r.savedJob = null;
    r.loadError = null;
    r.lastOpError = null;
    setStateProject(projectId);
    setSummaryState(null);
    setInstructionsState("");
    setJobState(emptyJob);
    setUploadingName(null);
    setRemovingId(null);
    setApplying(false);
    setChangingMode(false);
    setError(null);

    r.loadPromise = (async () => {
      await pendingSaves(projectId);
      const status = await invokeCommand("project_context_status", { projectId });
      if (!shown(projectId, gen)) return;
      takeWhole(status);
      if (status.customInstructions || status.materials.length > 0 || status.job?.description)
        prepareProjectContext(projectId).catch((failure: unknown) => console.warn("Could not prepare existing AI project context", failure));
      if (hasUnsavedPresetChanges(status)) {
        try {
          const saved = await invokeCommand("context_preset_save_current", { sourceContextId: projectId });
          if (shown(projectId, gen)) {
            setSummary(saved);
            r.savedInstructions = saved.customInstructions;
          }
        } catch (failure) {
          if (shown(projectId, gen)) setErrorText(failure);
        }
      }
    })().catch((failure: unknown) => {
      if (!shown(projectId, gen)) return;
      r.loadError = failure;
      setErrorText(failure);
    });

    const unregister = registerFlusher(projectId, () => flushChanges());
    return () => {
      unregister();
      clearTimeout(r.timer);
      r.timer = undefined;
      // The shown project's unsaved text goes to where it belonged when it was typed.
      if (r.summary && !r.loadError && r.projectId === projectId && r.generation === gen) {
        queueSaves(projectId, gen, editablePresetId(r.summary), {
          instructions: r.instructions,
          savedInstructions: r.savedInstructions,
          job: r.job,
          savedJob: r.savedJob,
        });
      }
      r.generation += 1;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- reloads only when the project changes; the helpers read everything through the one ref
  }, [projectId]);

  useEffect(
    () => () => {
      r.mounted = false;
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `r` is the ref's one object, the same in every render
    [],
  );

  // Autosave 700 ms after the last change.
  useEffect(() => {
    if (!summary) return;
    if (instructions === r.savedInstructions && sameJob(job, r.savedJob)) return;
    clearTimeout(r.timer);
    r.timer = setTimeout(() => {
      r.timer = undefined;
      flushChanges().catch(() => undefined);
    }, autosaveDelayMs);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- restarts on a change of the texts only; `r` and `flushChanges` never change
  }, [instructions, job, summary]);

  const setInstructions = (value: string) => {
    r.instructions = value;
    setInstructionsState(value);
  };
  const setJob = (value: JobContext) => {
    r.job = value;
    setJobState(value);
  };

  const setField = async (
    operation: "set_mode" | "set_response_length" | "set_language",
    key: "mode" | "responseLength" | "language",
    value: string,
    flag: (on: boolean) => void,
  ) => {
    await flushChanges();
    const pid = r.projectId;
    const gen = r.generation;
    if (!r.summary || r.summary[key] === value) return;
    flag(true);
    try {
      await enqueue(pid, gen, false, async () => {
        const { command, target } = changeTarget(operation, pid, editablePresetId(r.summary));
        // The key is the one the operation's command takes.
        const status = await invokeCommand(command, { ...target, [key]: value } as CommandArgs<typeof command>);
        await afterChange(pid, gen, status);
      });
    } finally {
      flag(false);
    }
  };
  const savingFlag = (on: boolean) => (on ? beginSave() : endSave());

  const saveActivePreset = async () => {
    await flushChanges();
    const pid = r.projectId;
    const gen = r.generation;
    if (!hasUnsavedPresetChanges(r.summary)) return;
    beginSave();
    try {
      await enqueue(pid, gen, false, async () => {
        const saved = await invokeCommand("context_preset_save_current", { sourceContextId: pid });
        if (shown(pid, gen)) setSummary(saved);
      });
    } finally {
      endSave();
    }
  };

  const applyPreset = async (presetId: string) => {
    await saveActivePreset();
    const pid = r.projectId;
    const gen = r.generation;
    setApplying(true);
    try {
      await enqueue(pid, gen, false, async () => {
        const status = await invokeCommand("context_preset_apply", { presetId, targetContextId: pid });
        if (shown(pid, gen)) takeWhole(status);
        schedulePrepareProjectContext(pid);
      });
    } finally {
      if (shown(pid, gen)) setApplying(false);
    }
  };

  const detachPreset = async (presetId: string) => {
    await flushChanges();
    const pid = r.projectId;
    const gen = r.generation;
    await enqueue(pid, gen, false, async () => {
      const status = await invokeCommand("project_context_detach_preset", { presetId, projectId: pid });
      if (shown(pid, gen)) takeWhole(status);
    });
  };

  const addFiles = async (files: readonly ContextFile[]) => {
    if (files.length === 0) return;
    const pid = r.projectId;
    const gen = r.generation;
    workspaceNotices.hide("session");
    setError(null);
    setUploadingName(files[0].name);
    const notice = (message: string) => {
      if (shown(pid, gen)) showSessionError(message);
    };
    const op = r.chain.then(async () => {
      await r.loadPromise;
      if (!shown(pid, gen)) return;
      if (r.loadError) throw r.loadError;
      if (!r.summary) return;
      const limit = checkMaterialLimits(files, r.summary, tRef.current);
      if (limit) {
        notice(limit);
        return;
      }
      for (const file of files) {
        if (!shown(pid, gen)) return;
        setUploadingName(file.name);
        try {
          const bytes = await file.read();
          if (!shown(pid, gen)) return;
          // The size checked above is the one given when the file was chosen; a file that has grown
          // since is refused here, so that an oversized body never crosses the bridge (the web view
          // holds a whole request body in memory before the core can refuse it).
          const tooLarge = r.summary && documentTooLarge({ name: file.name, size: bytes.byteLength }, r.summary, tRef.current);
          if (tooLarge) {
            notice(tooLarge);
            return;
          }
          const { command, headers } = uploadRequest(file, (() => {
            const preset = editablePresetId(r.summary);
            return preset ? { presetId: preset } : { projectId: pid };
          })());
          const status = await withTimeout(
            invokeCommand(command, bytes, { headers }),
            operationTimeoutMs,
            "A session context operation",
          );
          await afterChange(pid, gen, status);
        } catch (failure) {
          notice(uploadFailureText(file.name, failure, tRef.current));
          return;
        }
      }
    });
    r.chain = op.then(
      () => undefined,
      () => undefined,
    );
    try {
      await op;
    } catch (failure) {
      notice(errorText(failure) || tRef.current("projects.context.uploadErrors.unreadable"));
    } finally {
      if (shown(pid, gen)) setUploadingName(null);
    }
  };

  const removeMaterial = async (materialId: string) => {
    const pid = r.projectId;
    const gen = r.generation;
    setError(null);
    setRemovingId(materialId);
    try {
      await enqueue(pid, gen, false, async () => {
        const { command, target } = changeTarget("remove_material", pid, editablePresetId(r.summary));
        const status = await invokeCommand(command, { ...target, materialId });
        await afterChange(pid, gen, status);
      });
    } catch {
      // The failure is the hook's error, shown as a notice.
    } finally {
      if (shown(pid, gen)) setRemovingId(null);
    }
  };

  const current = stateProject === projectId;
  return {
    summary: current ? summary : null,
    instructions: current ? instructions : "",
    job: current ? job : emptyJob,
    error: current ? error : null,
    isBusy: uploadingName !== null || removingId !== null || isApplyingPreset,
    isSaving,
    isApplyingPreset,
    isChangingMode,
    uploadingName,
    removingId,
    setInstructions,
    setJob,
    flushChanges,
    setMode: (mode: ContextMode) => setField("set_mode", "mode", mode, setChangingMode),
    setLanguage: (language: string) => setField("set_language", "language", language, savingFlag),
    setResponseLength: (length: ResponseLength) => setField("set_response_length", "responseLength", length, savingFlag),
    applyPreset,
    detachPreset,
    saveActivePreset,
    addFiles,
    removeMaterial,
    clearError: () => setError(null),
  };
}

export type ProjectContextHook = ReturnType<typeof useProjectContext>;
