// The context of a project as the core answers it, the preset summaries, an imported job
// description, and the files picked in the system's dialog for the materials.
export type ContextMode = "hiringInterview" | "interview" | "codingInterview" | "quizTest" | "call" | "marketing" | "sales";
export type ResponseLength = "concise" | "balanced" | "detailed";

export interface JobContext {
  link: string;
  description: string;
}

export interface ProjectMaterial {
  id: string;
  fileName: string;
  mimeType: string;
  localFileName: string;
  sizeBytes: number;
}

export interface ProjectContextStatus {
  mode: ContextMode;
  customInstructions: string;
  job: JobContext | null;
  language: string;
  responseLength: ResponseLength;
  materials: ProjectMaterial[];
  maxMaterials: number;
  maxMaterialBytes: number;
  maxTotalMaterialBytes: number;
  maxInstructionsChars: number;
  maxJobDescriptionChars: number;
  presetId: string | null;
  presetModified: boolean;
  missingMaterials?: ProjectMaterial[];
}

export interface ContextPresetSummary {
  createdAt: number;
  hasInstructions: boolean;
  id: string;
  isBuiltIn: boolean;
  materialCount: number;
  name: string;
  updatedAt: number;
}

export interface ImportResult {
  description: string;
  resolvedUrl: string;
}

export interface PickedFile {
  id: string;
  name: string;
  size: number;
}
