// Documents of a context: the formats, the limit checks made before any byte is sent, the upload
// request and the texts of its failures.
import { errorCodeHandling } from "../bridge/error-codes";
import type { Translate } from "../i18n/keys";
import { cutText } from "./model";
import type { ProjectContextStatus } from "../records/project-context";
import { errorText } from "../bridge/errors";

export const supportedExtensions = ["pdf", "docx", "xlsx", "pptx", "txt", "md", "csv", "json"] as const;
export const acceptList = supportedExtensions.map((ext) => `.${ext}`).join(",");
export const megabyte = 1_048_576;

// A file to add: from the chooser, a drop, or the system file dialog.
export interface ContextFile {
  name: string;
  size: number;
  read(): Promise<Uint8Array>;
}

export function extensionOf(name: string): string | null {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? null : name.slice(dot + 1).toLowerCase();
}

export function checkMaterialLimits(
  files: readonly Pick<ContextFile, "name" | "size">[],
  status: ProjectContextStatus,
  t: Translate,
): string | null {
  const count = status.materials.length;
  if (count + files.length > status.maxMaterials) {
    return t("projects.context.uploadErrors.count", {
      max: status.maxMaterials,
      remaining: Math.max(0, status.maxMaterials - count),
    });
  }
  for (const file of files) {
    const name = cutText(file.name, 60);
    const ext = extensionOf(file.name);
    if (!ext || !(supportedExtensions as readonly string[]).includes(ext)) return t("projects.context.uploadErrors.format", { name });
    if (file.size === 0) return t("projects.context.uploadErrors.empty", { name });
    const tooLarge = documentTooLarge(file, status, t);
    if (tooLarge) return tooLarge;
  }
  const total = status.materials.reduce((sum, m) => sum + m.sizeBytes, 0) + files.reduce((sum, f) => sum + f.size, 0);
  if (total > status.maxTotalMaterialBytes)
    return t("projects.context.uploadErrors.total", { max: Math.round((status.maxTotalMaterialBytes / megabyte) * 10) / 10 });
  return null;
}

// The refusal of a document larger than one upload may be, or null.
export function documentTooLarge(file: Pick<ContextFile, "name" | "size">, status: ProjectContextStatus, t: Translate): string | null {
  if (file.size <= status.maxMaterialBytes) return null;
  return t("projects.context.uploadErrors.size", {
    name: cutText(file.name, 60),
    max: Math.round((status.maxMaterialBytes / megabyte) * 10) / 10,
  });
}

// The request of one upload: the bytes as the body, the target and the percent-encoded name as headers.
export function uploadRequest(
  file: Pick<ContextFile, "name">,
  target: { presetId: string } | { projectId: string },
): { command: "context_preset_add_material" | "project_context_add_material"; headers: Record<string, string> } {
  const name = encodeURIComponent(file.name);
  return "presetId" in target
    ? { command: "context_preset_add_material", headers: { "x-file-name": name, "x-preset-id": target.presetId } }
    : { command: "project_context_add_material", headers: { "x-file-name": name, "x-project-id": target.projectId } };
}

// The bytes of a picked file, whether the core answers them raw or as a JSON list of byte values.
export function pickedFileBytes(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Array.isArray(answer) && answer.every((v) => Number.isInteger(v) && v >= 0 && v <= 255)) return Uint8Array.from(answer as number[]);
  throw new Error("The picked file is no longer available");
}

export function uploadFailureText(name: string, error: unknown, t: Translate): string {
  const text = errorText(error).trim();
  const key = errorCodeHandling(text)?.uploadMessage;
  const reason = key ? t(key) : text ? cutText(text, 140) : t("projects.context.uploadErrors.unreadable");
  return t("projects.context.uploadErrors.failed", { name: cutText(name, 60), reason });
}

// At least a megabyte in megabytes, else in kilobytes, with at most one decimal.
export function formatFileSize(bytes: number, language: string): string {
  const mb = bytes >= megabyte;
  const value = mb ? bytes / megabyte : bytes / 1024;
  try {
    return new Intl.NumberFormat(language, {
      style: "unit",
      unit: mb ? "megabyte" : "kilobyte",
      unitDisplay: "short",
      maximumFractionDigits: 1,
    }).format(value);
  } catch {
    return `${Math.round(value * 10) / 10} ${mb ? "MB" : "kB"}`;
  }
}
