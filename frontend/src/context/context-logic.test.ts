import { describe, expect, it } from "vitest";
import english from "../i18n/locales/en.json";
import { catalogueTranslator } from "../test/catalogue";
import { isJobLink, jobImportError, jobLabels, linkDomain } from "./job";
import { checkMaterialLimits, formatFileSize, pickedFileBytes, uploadFailureText, uploadRequest } from "./materials";
import { changeTarget, editablePresetId, hasUnsavedPresetChanges, holdsUserEntries, mergeMissing } from "./model";
import type { ProjectContextStatus } from "../records/project-context";
import { outputLanguageCodes, outputLanguageOptions } from "./output-languages";

// The English catalogue, as the page shows it; a key it lacks fails the test.
const t = catalogueTranslator(english, "throw");

const MB = 1_048_576;

function status(overrides: Partial<ProjectContextStatus> = {}): ProjectContextStatus {
  return {
    mode: "interview",
    customInstructions: "",
    job: { link: "", description: "", prepared: null },
    language: "auto",
    responseLength: "balanced",
    materials: [],
    maxMaterials: 5,
    maxMaterialBytes: 5_242_880,
    maxTotalMaterialBytes: 26_214_400,
    maxInstructionsChars: 5000,
    maxJobDescriptionChars: 10_000,
    presetId: null,
    presetModified: false,
    ...overrides,
  };
}

const material = (id: string, sizeBytes = 10) => ({ id, fileName: `${id}.pdf`, mimeType: "application/pdf", sizeBytes });

describe("document limits before upload", () => {
  const four = status({ materials: ["a", "b", "c", "d"].map((id) => material(id)) });
  it.each([
    ["three files into four documents", four, [["x.pdf", 1], ["y.pdf", 1], ["z.pdf", 1]], "Up to 5 files allowed; you can add 1 more"],
    ["a name without a dot", status(), [["README", 10]], "Unsupported format: README"],
    ["an unsupported extension", status(), [["photo.png", 10]], "Unsupported format: photo.png"],
    ["an empty file", status(), [["notes.txt", 0]], "notes.txt is empty"],
    ["a file of 6 MB", status(), [["big.pdf", 6 * MB]], "big.pdf exceeds the 5 MB limit"],
    ["one byte over the size limit, checked before the total", status({ materials: ["a", "b", "c", "d"].map((id) => material(id, 5 * MB)) }), [["e.pdf", 5 * MB + 1]], "e.pdf exceeds the 5 MB limit"],
    ["a total above 25 MB", status({ maxMaterialBytes: 30 * MB, materials: [material("a", 20 * MB)] }), [["e.pdf", 6 * MB]], "Documents exceed the 25 MB total limit"],
    ["a name cut to 60 characters", status(), [[`${"n".repeat(70)}.exe`, 1]], `Unsupported format: ${"n".repeat(60)}`],
  ] as const)("%s", (_, context, files, message) => {
    expect(checkMaterialLimits(files.map(([name, size]) => ({ name, size })), context, t)).toBe(message);
  });

  it("accepts upper-case extensions and files within every limit", () => {
    expect(checkMaterialLimits([{ name: "CV.PDF", size: 5_242_880 }, { name: "a.b.docx", size: 1 }], status(), t)).toBeNull();
  });

  it("counts the free places as zero when already over the limit", () => {
    const six = status({ materials: ["a", "b", "c", "d", "e", "f"].map((id) => material(id)) });
    expect(checkMaterialLimits([{ name: "x.pdf", size: 1 }], six, t)).toBe("Up to 5 files allowed; you can add 0 more");
  });
});

describe("the upload request", () => {
  it.each([
    ["My CV 2024.pdf", "My%20CV%202024.pdf"],
    ["Résumé – Zoë.docx", "R%C3%A9sum%C3%A9%20%E2%80%93%20Zo%C3%AB.docx"],
    ["履歴書.pdf", "%E5%B1%A5%E6%AD%B4%E6%9B%B8.pdf"],
    ["notes 🚀.md", "notes%20%F0%9F%9A%80.md"],
    ["a&b=c?.txt", "a%26b%3Dc%3F.txt"],
  ])("percent-encodes %s as a header value that decodes back", (name, encoded) => {
    const request = uploadRequest({ name }, { projectId: "p1" });
    expect(request).toEqual({ command: "project_context_add_material", headers: { "x-file-name": encoded, "x-project-id": "p1" } });
    expect(decodeURIComponent(request.headers["x-file-name"])).toBe(name);
    expect(/^[\x21-\x7e]*$/.test(request.headers["x-file-name"])).toBe(true);
  });

  it("goes to the preset when the context edits one", () => {
    expect(uploadRequest({ name: "a.pdf" }, { presetId: "preset-7" })).toEqual({
      command: "context_preset_add_material",
      headers: { "x-file-name": "a.pdf", "x-preset-id": "preset-7" },
    });
  });

  it("reads a picked file from a raw answer or from a list of byte values", () => {
    expect([...pickedFileBytes([0, 1, 255])]).toEqual([0, 1, 255]);
    expect([...pickedFileBytes(new Uint8Array([7, 8]).buffer)]).toEqual([7, 8]);
    expect([...pickedFileBytes(new Uint8Array([1, 2, 3]).subarray(1))]).toEqual([2, 3]);
    expect(() => pickedFileBytes([1, 256])).toThrow("The picked file is no longer available");
    expect(() => pickedFileBytes({ bytes: [1] })).toThrow("The picked file is no longer available");
  });

  it.each([
    ["DOCUMENT_PDF_NO_TEXT", "Could not add scan.pdf: This PDF has no extractable text layer. Export it with selectable text or upload a text document."],
    ["DOCUMENT_PDF_READER_UNAVAILABLE", "Could not add scan.pdf: The PDF reader could not start, so this document was not read. Restart Tolvek and try again."],
    ["A project can hold up to 5 documents", "Could not add scan.pdf: A project can hold up to 5 documents"],
    ["", "Could not add scan.pdf: Could not read the document"],
    ["x".repeat(200), `Could not add scan.pdf: ${"x".repeat(140)}`],
  ])("names the failing file with the reason for %s", (error, text) => {
    expect(uploadFailureText("scan.pdf", error, t)).toBe(text);
  });

  it("shows sizes in kilobytes below a megabyte and in megabytes from one", () => {
    expect(formatFileSize(1536, "en")).toBe("1.5 kB");
    expect(formatFileSize(MB, "en")).toBe("1 MB");
    expect(formatFileSize(2.25 * MB, "en")).toBe("2.3 MB");
    expect(formatFileSize(1000, "en")).toBe("1 kB");
  });
});

describe("job links and import failures", () => {
  it.each([
    ["https://jobs.example.com/123", true],
    ["  http://example.com/job?id=1  ", true],
    ["jobs.example.com/123", false],
    ["ftp://example.com/job", false],
    ["https://example.com/a b", false],
    ["Senior engineer\nhttps://example.com", false],
    [`https://example.com/${"a".repeat(4100)}`, false],
    ["", false],
  ])("%j is a job link: %s", (text, expected) => {
    expect(isJobLink(text)).toBe(expected);
  });

  it.each([
    ["JOB_INVALID_URL", "Enter a public HTTP or HTTPS job link", false],
    ["JOB_TOO_LARGE", "This page or description is too large; paste the relevant text manually", false],
    ["JOB_MULTIPLE_LISTINGS", "This page contains multiple jobs; use a link to one vacancy", false],
    ["JOB_UNSUPPORTED_PAGE", "This page can’t be imported automatically; copy the job description and paste it here", false],
    ["JOB_FETCH_FAILED", "Could not import this page; try again or paste the description manually", true],
    ["socket closed", "Could not import this page; try again or paste the description manually", true],
  ])("%s reads %j (retriable %s)", (code, message, retriable) => {
    expect(jobImportError(code, t)).toEqual({ message, retriable });
  });

  it("sends the thirteen headings and shows the link's host", () => {
    const labels = jobLabels(t);
    expect(Object.keys(labels)).toHaveLength(13);
    expect(labels.experienceRequirements).toBe("Experience");
    expect(labels.applicantLocationRequirements).toBe("Applicant location");
    expect(linkDomain(" https://careers.example.org/x ")).toBe("careers.example.org");
  });
});

describe("the link between a project and its preset", () => {
  it.each([
    [null, false, null, false],
    ["preset-default", true, null, false],
    ["preset-default", false, null, false],
    ["preset-2", false, "preset-2", false],
    ["preset-2", true, null, true],
  ] as const)("preset %s modified %s: edits go to %s, unsaved %s", (presetId, presetModified, editable, unsaved) => {
    const s = status({ presetId, presetModified });
    expect(editablePresetId(s)).toBe(editable);
    expect(hasUnsavedPresetChanges(s)).toBe(unsaved);
  });

  it("names the preset or the project command", () => {
    expect(changeTarget("set_mode", "p1", "preset-2")).toEqual({ command: "context_preset_set_mode", target: { presetId: "preset-2" } });
    expect(changeTarget("remove_material", "p1", null)).toEqual({ command: "project_context_remove_material", target: { projectId: "p1" } });
  });

  it("keeps the missing list of earlier answers for documents that still exist", () => {
    const first = status({ materials: [material("a"), material("b")], missingMaterials: [material("a"), material("b")] });
    const next = mergeMissing(first, status({ materials: [material("b")] }));
    expect(next.missingMaterials?.map((m) => m.id)).toEqual(["b"]);
    const fresh = mergeMissing(first, status({ materials: [material("b")], missingMaterials: [] }));
    expect(fresh.missingMaterials).toEqual([]);
  });
});

describe("what a context holds of the user's", () => {
  it.each([
    ["nothing but choices", status({ mode: "call", language: "de", responseLength: "detailed", presetId: "preset-2" }), false],
    ["blank instructions and job", status({ customInstructions: "  \n", job: { link: " ", description: "\t", prepared: null } }), false],
    ["instructions", status({ customInstructions: "Answer briefly" }), true],
    ["a job description", status({ job: { link: "", description: "Backend engineer", prepared: null } }), true],
    ["a job link", status({ job: { link: "https://jobs.example.com/42", description: "", prepared: null } }), true],
    ["a document", status({ materials: [material("a")] }), true],
  ] as const)("%s: %s", (_what, s, holds) => {
    expect(holdsUserEntries(s)).toBe(holds);
  });
});

describe("answer languages", () => {
  const auto = (language: string) => `Auto (${language})`;
  it("offers every two-letter code after the automatic choice, sorted by label", () => {
    expect(outputLanguageCodes).toHaveLength(184);
    const options = outputLanguageOptions("en", null, auto, "de-DE");
    expect(options[0]).toEqual({ value: "auto", label: "Auto (German)" });
    expect(options).toHaveLength(185);
    const labels = options.slice(1).map((o) => o.label);
    expect([...labels].sort((a, b) => new Intl.Collator("en", { sensitivity: "base" }).compare(a, b))).toEqual(labels);
    expect(options.find((o) => o.value === "el")?.label).toBe("Modern Greek");
  });

  it("narrows to the supported list, labels in the interface language and falls back to English", () => {
    const options = outputLanguageOptions("de", ["en", "fr", "de"], auto, "ja-JP");
    expect(options.map((o) => o.value)).toEqual(["auto", "de", "en", "fr"]);
    expect(options[0].label).toBe("Auto (Englisch)");
    expect(options.find((o) => o.value === "fr")?.label).toBe("Französisch");
  });
});
