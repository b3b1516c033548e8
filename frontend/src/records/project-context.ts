// The context of a project as the core answers it, the preset summaries, an imported job
// description, and the files picked in the system's dialog for the materials.
import type {
  ContextPresetModeArgsInput,
  ContextPresetResponseLengthArgs,
  ContextPresetSummary as CorePresetSummary,
  JobContext as CoreJobContext,
  JobImportResult,
  PickedFile,
  ProjectContextStatus as CoreContextStatus,
  ProjectMaterialSummary,
} from "./contract.generated";

// Every mode name the core accepts; it answers with the first name of each mode.
export type ContextMode = ContextPresetModeArgsInput["mode"];
export type ResponseLength = ContextPresetResponseLengthArgs["responseLength"];

// The part of a job the page edits and sends; the core keeps the prepared brief itself.
export type JobContext = Pick<CoreJobContext, "link" | "description">;

export type ProjectMaterial = ProjectMaterialSummary;
export type ProjectContextStatus = CoreContextStatus;
export type ContextPresetSummary = CorePresetSummary;

export type ImportResult = JobImportResult;

export type { PickedFile };
