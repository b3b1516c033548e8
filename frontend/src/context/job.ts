// Job links and the texts of a failed job import.
import { errorCodeHandling } from "../bridge/error-codes";
import type { Translate } from "../i18n/keys";
import type { JobLabels } from "../records/contract.generated";

export const jobLabelKeys = [
  "role",
  "company",
  "responsibilities",
  "qualifications",
  "skills",
  "experienceRequirements",
  "employmentType",
  "jobLocationType",
  "jobBenefits",
  "educationRequirements",
  "baseSalary",
  "jobLocation",
  "applicantLocationRequirements",
] as const;

export function isJobLink(text: string): boolean {
  const trimmed = text.trim();
  if (!trimmed || /\s/.test(trimmed) || trimmed.length > 4096) return false;
  try {
    const url = new URL(trimmed);
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
}

// The captions the core needs, one per key it reads: a key missing here fails the type check.
export function jobLabels(t: Translate): JobLabels {
  type Labels = Record<(typeof jobLabelKeys)[number], string>;
  return Object.fromEntries(jobLabelKeys.map((key) => [key, t(`projects.context.job.labels.${key}`)])) as Labels;
}

export interface JobImportError {
  message: string;
  retriable: boolean;
}

export function jobImportError(error: unknown, t: Translate): JobImportError {
  const code = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  const handling = errorCodeHandling(code);
  return {
    message: t(handling?.jobMessage ?? "projects.context.job.importFailed"),
    retriable: handling?.retriable ?? true,
  };
}

export function linkDomain(link: string): string {
  try {
    return new URL(link.trim()).hostname;
  } catch {
    return link.trim();
  }
}
