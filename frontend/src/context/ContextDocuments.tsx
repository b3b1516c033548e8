// The documents of the context: the list with sizes and missing files, and the drop zone that adds
// files by the file dialog, the chooser or drag and drop.
import { FileText, FileWarning, LoaderCircle, Upload, X } from "lucide-react";
import { useRef, useState, type DragEvent } from "react";
import { useTranslation } from "react-i18next";
import { workspaceNotices } from "../workspace/notices";
import { acceptList, formatFileSize, megabyte } from "./materials";
import { cutText } from "./model";
import { browserFile, pickContextFiles, usesNativeFilePicker } from "./pick";
import type { ProjectContextHook } from "./useProjectContext";
import { errorText } from "../bridge/errors";

export function ContextDocuments({ context }: { context: ProjectContextHook }) {
  const { t, i18n } = useTranslation();
  const input = useRef<HTMLInputElement>(null);
  const [dragOver, setDragOver] = useState(false);
  const { summary, isBusy, uploadingName } = context;
  const max = summary?.maxMaterials ?? 5;
  const maxMb = Math.round(((summary?.maxMaterialBytes ?? 5 * megabyte) / megabyte) * 10) / 10;
  const materials = summary?.materials ?? [];
  const missing = new Set((summary?.missingMaterials ?? []).map((m) => m.id));
  const interview = summary?.mode === "interview" || summary?.mode === "codingInterview";
  const disabled = isBusy || !summary;
  const formats = t("projects.context.dropFormats", { max, size: maxMb }).split(" — ");

  const choose = () => {
    if (disabled) return;
    if (!usesNativeFilePicker()) {
      input.current?.click();
      return;
    }
    pickContextFiles().then(
      (files) => context.addFiles(files),
      (failure: unknown) =>
        workspaceNotices.show("session", {
          tone: "error",
          durationMs: 7000,
          content: { type: "message", message: cutText(errorText(failure), 140) || t("projects.context.uploadErrors.unreadable") },
        }),
    );
  };
  const accepts = (event: DragEvent) => !disabled && [...event.dataTransfer.types].includes("Files");

  return (
    <section className="project-context-section">
      <header className="project-context-section-header">
        <h3>{interview ? t("projects.context.interviewDocumentsTitle") : t("projects.context.documentsTitle")}</h3>
        <span className="project-context-count">{`${materials.length} / ${max}`}</span>
      </header>
      {materials.length > 0 && (
        <ul className="project-context-documents">
          {materials.map((material) => {
            const isMissing = missing.has(material.id);
            return (
              <li key={material.id} className={["project-context-file", isMissing ? "is-missing" : ""].filter(Boolean).join(" ")}>
                {isMissing ? <FileWarning size={14} aria-hidden="true" /> : <FileText size={14} aria-hidden="true" />}
                <span className="project-context-file-name" data-selectable-text="">
                  {material.fileName}
                </span>
                {isMissing ? (
                  <span className="project-context-file-missing">{t("projects.context.missingDocument")}</span>
                ) : (
                  <span className="project-context-file-size">{formatFileSize(material.sizeBytes, i18n.language)}</span>
                )}
                <button
                  type="button"
                  className="project-context-file-remove"
                  aria-label={t("projects.context.removeDocument", { name: material.fileName })}
                  disabled={isBusy}
                  onClick={() => void context.removeMaterial(material.id)}
                >
                  <X size={12} aria-hidden="true" />
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {materials.length < max && (
        <button
          type="button"
          className={["project-context-dropzone", dragOver ? "is-drag-over" : "", uploadingName !== null ? "is-uploading" : ""]
            .filter(Boolean)
            .join(" ")}
          aria-busy={uploadingName !== null ? true : undefined}
          disabled={disabled}
          onClick={choose}
          onDragEnter={(event) => {
            if (!accepts(event)) return;
            event.preventDefault();
            setDragOver(true);
          }}
          onDragOver={(event) => {
            if (!accepts(event)) return;
            event.preventDefault();
            event.dataTransfer.dropEffect = "copy";
            setDragOver(true);
          }}
          onDragLeave={() => setDragOver(false)}
          onDrop={(event) => {
            event.preventDefault();
            setDragOver(false);
            if (disabled) return;
            void context.addFiles([...event.dataTransfer.files].map(browserFile));
          }}
        >
          {uploadingName !== null ? (
            <span className="project-context-dropzone-label">
              <LoaderCircle size={16} className="project-context-spinner" aria-hidden="true" />
              <span>{uploadingName}</span>
            </span>
          ) : (
            <span className="project-context-dropzone-label">
              <Upload size={16} aria-hidden="true" />
              <span>{t("projects.context.dropHint")}</span>
            </span>
          )}
          <span className="project-context-dropzone-hint">
            {formats.map((part, index) => (
              <span key={index}>
                {index > 0 && <br />}
                {part}
              </span>
            ))}
          </span>
        </button>
      )}
      <input
        ref={input}
        type="file"
        multiple
        hidden
        accept={acceptList}
        className="project-context-file-input"
        onChange={(event) => {
          const files = [...(event.target.files ?? [])].map(browserFile);
          event.target.value = "";
          void context.addFiles(files);
        }}
      />
      {missing.size > 0 && materials.some((m) => missing.has(m.id)) && (
        <p className="project-context-missing-hint" role="status">
          {t("projects.context.missingDocumentHint")}
        </p>
      )}
    </section>
  );
}
