// The rules that link a project's context to the preset it was made from, and the small checks of
// the context views.
import type { JobContext, ProjectContextStatus } from "../records/project-context";

export const defaultPresetId = "preset-default";

export const offeredModes = ["interview", "codingInterview", "quizTest", "call"] as const;

export function hasUnsavedPresetChanges(status: ProjectContextStatus | null): boolean {
  return !!status && !!status.presetId && status.presetId !== defaultPresetId && status.presetModified === true;
}

// The preset that edits go to: a custom preset the project still matches.
export function editablePresetId(status: ProjectContextStatus | null): string | null {
  if (!status || !status.presetId || status.presetId === defaultPresetId || status.presetModified) return null;
  return status.presetId;
}

export function showsJobEditor(mode: string | undefined): boolean {
  return mode === "interview" || mode === "codingInterview";
}

// The command and target of a change: the editable preset's when there is one, else the project's.
// `operation` is the command name after its prefix, such as "set_mode" or "remove_material".
export type ContextOperation = "set_mode" | "set_response_length" | "set_language" | "set_instructions" | "set_job" | "remove_material";

export function changeTarget<Op extends ContextOperation>(
  operation: Op,
  projectId: string,
  presetId: string | null,
): { command: `context_preset_${Op}`; target: { presetId: string } } | { command: `project_context_${Op}`; target: { projectId: string } } {
  return presetId
    ? { command: `context_preset_${operation}`, target: { presetId } }
    : { command: `project_context_${operation}`, target: { projectId } };
}

// A new status without the missing list keeps the earlier list, minus materials that are gone.
export function mergeMissing(previous: ProjectContextStatus | null, next: ProjectContextStatus): ProjectContextStatus {
  if (next.missingMaterials) return next;
  const ids = new Set(next.materials.map((m) => m.id));
  return { ...next, missingMaterials: (previous?.missingMaterials ?? []).filter((m) => ids.has(m.id)) };
}

// Whether the context holds something the user put into it (instructions, a job, documents), which
// must not be thrown away unasked; the mode, language, length and preset alone are choices, not work.
export function holdsUserEntries(status: Pick<ProjectContextStatus, "customInstructions" | "job" | "materials"> | null): boolean {
  if (!status) return false;
  const job = status.job;
  return (
    (status.customInstructions ?? "").trim() !== "" ||
    (job?.description ?? "").trim() !== "" ||
    (job?.link ?? "").trim() !== "" ||
    (status.materials?.length ?? 0) > 0
  );
}

export function jobOf(status: ProjectContextStatus | null): JobContext {
  return { link: status?.job?.link ?? "", description: status?.job?.description ?? "" };
}

export function sameJob(a: JobContext | null, b: JobContext | null): boolean {
  return !!a && !!b && a.link === b.link && a.description === b.description;
}

export function codePointLength(text: string): number {
  return [...text].length;
}

export function cutText(text: string, max: number): string {
  const points = [...text];
  return points.length <= max ? text : points.slice(0, max).join("");
}
