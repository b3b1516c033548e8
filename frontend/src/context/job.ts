// Job links and the texts of a failed job import.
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
  switch (code) {
    case "JOB_INVALID_URL":
      return { message: t("projects.context.job.invalidLink"), retriable: false };
    case "JOB_TOO_LARGE":
      return { message: t("projects.context.job.tooLarge"), retriable: false };
    case "JOB_MULTIPLE_LISTINGS":
      return { message: t("projects.context.job.multipleListings"), retriable: false };
    case "JOB_UNSUPPORTED_PAGE":
      return { message: t("projects.context.job.unsupportedPage"), retriable: false };
    default:
      return { message: t("projects.context.job.importFailed"), retriable: true };
  }
}

export function linkDomain(link: string): string {
  try {
    return new URL(link.trim()).hostname;
  } catch {
    return link.trim();
  }
}
