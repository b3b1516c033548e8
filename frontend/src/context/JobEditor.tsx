// The job description of the context, with the import of a pasted or entered job link.
import { useEffect, useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invokeCommand } from "../bridge/invoke";
import { AppButton } from "../components/AppButton";
import { CharacterCount } from "./CharacterCount";
import { isJobLink, jobImportError, jobLabels, linkDomain, type JobImportError } from "./job";
import { codePointLength } from "./model";
import type { ImportResult, JobContext } from "../records/project-context";

export interface JobEditorProps {
  job: JobContext;
  disabled: boolean;
  maxDescriptionChars: number;
  onChange: (job: JobContext) => void;
  onBlur: () => void;
}

export function JobEditor(props: JobEditorProps) {
  const { t } = useTranslation();
  const countId = useId();
  const footerId = useId();
  const area = useRef<HTMLTextAreaElement>(null);
  const requests = useRef(0);
  const edits = useRef(0);
  const latest = useRef(props);
  latest.current = props;
  const [importing, setImporting] = useState(false);
  const [lastLink, setLastLink] = useState<string | null>(null);
  const [error, setError] = useState<JobImportError | null>(null);
  const [offer, setOffer] = useState<ImportResult | null>(null);
  const [undo, setUndo] = useState<JobContext | null>(null);

  // A removed editor forgets its import.
  useEffect(
    () => () => {
      requests.current += 1;
    },
    [],
  );

  const startImport = async (text: string) => {
    if (latest.current.disabled) return;
    if (!isJobLink(text)) {
      setError({ message: t("projects.context.job.invalidLink"), retriable: false });
      return;
    }
    const link = text.trim();
    const request = ++requests.current;
    const editsAtStart = edits.current;
    setLastLink(link);
    setImporting(true);
    setError(null);
    setOffer(null);
    setUndo(null);
    area.current?.focus();
    try {
      const result = await invokeCommand("job_import", { link, labels: jobLabels(t) });
      if (request !== requests.current) return;
      const current = latest.current.job.description.trim();
      if (edits.current !== editsAtStart || (current !== "" && current !== link)) setOffer(result);
      else latest.current.onChange({ link: result.resolvedUrl, description: result.description });
    } catch (failure) {
      if (request !== requests.current) return;
      setError(jobImportError(failure, t));
    } finally {
      if (request === requests.current) setImporting(false);
    }
  };

  const edit = (job: JobContext) => {
    edits.current += 1;
    setUndo(null);
    setError(null);
    props.onChange(job);
  };

  const over = codePointLength(props.job.description) > props.maxDescriptionChars;
  const showFooter = importing || error !== null || undo !== null;
  return (
    <section className="project-context-section job-context-editor">
      <header className="project-context-section-header">
        <label htmlFor={`${countId}-area`}>{t("projects.context.job.description")}</label>
        <CharacterCount id={countId} text={props.job.description} limit={props.maxDescriptionChars} />
      </header>
      <textarea
        id={`${countId}-area`}
        ref={area}
        className="project-context-instructions job-context-description"
        placeholder={t("projects.context.job.placeholder")}
        value={props.job.description}
        aria-invalid={over ? true : undefined}
        aria-describedby={[countId, showFooter ? footerId : ""].filter(Boolean).join(" ")}
        disabled={props.disabled}
        spellCheck={false}
        onChange={(event) => edit({ ...props.job, description: event.target.value })}
        onBlur={props.onBlur}
        onPaste={(event) => {
          const text = event.clipboardData.getData("text/plain");
          if (!isJobLink(text)) return;
          event.preventDefault();
          void startImport(text);
        }}
        onKeyDown={(event) => {
          if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
          if (!isJobLink(props.job.description)) return;
          event.preventDefault();
          void startImport(props.job.description);
        }}
      />
      {showFooter && (
        <footer id={footerId} className="job-context-footer">
          {importing && (
            <>
              <span className="job-context-message" role="status">
                {t("projects.context.job.importingFrom", { domain: lastLink ? linkDomain(lastLink) : "" })}
              </span>
              <AppButton
                className="job-context-action"
                onClick={() => {
                  requests.current += 1;
                  setImporting(false);
                  setError(null);
                  setOffer(null);
                  area.current?.focus();
                }}
              >
                {t("projects.context.job.cancel")}
              </AppButton>
            </>
          )}
          {error && (
            <>
              <span className="job-context-message is-error" role="alert">
                {error.message}
              </span>
              {error.retriable && lastLink && (
                <AppButton className="job-context-action" disabled={props.disabled} onClick={() => void startImport(lastLink)}>
                  {t("projects.context.job.retry")}
                </AppButton>
              )}
            </>
          )}
          {undo && (
            <AppButton
              className="job-context-action"
              disabled={props.disabled}
              onClick={() => {
                const kept = undo;
                edits.current += 1;
                setUndo(null);
                props.onChange(kept);
              }}
            >
              {t("projects.context.job.undo")}
            </AppButton>
          )}
        </footer>
      )}
      {offer && (
        <div className="job-context-candidate">
          <p className="job-context-message" role="status">
            {t("projects.context.job.replacement")}
          </p>
          <details>
            <summary>{t("projects.context.job.preview")}</summary>
            <pre data-selectable-text="">{offer.description}</pre>
          </details>
          <div className="job-context-import-controls">
            <AppButton
              variant="primary"
              disabled={props.disabled}
              onClick={() => {
                const before = props.job;
                edits.current += 1;
                setOffer(null);
                setError(null);
                props.onChange({ link: offer.resolvedUrl, description: offer.description });
                setUndo(before);
              }}
            >
              {t("projects.context.job.apply")}
            </AppButton>
            <AppButton onClick={() => setOffer(null)}>{t("projects.context.job.keep")}</AppButton>
          </div>
        </div>
      )}
    </section>
  );
}
