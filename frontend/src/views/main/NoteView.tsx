// The note of the shown session: its capture sections with their footers, or the note as a
// document that switches to a text area for editing.
import { ArrowDown } from "lucide-react";
import { useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { invokeCommand } from "../../bridge/invoke";
import { MarkdownDocument } from "../../answers/MarkdownDocument";
import { RegenerateButton } from "../../components/RegenerateButton";
import type { PreviewTask } from "../../capture/stream-parser";
import type { StoredSession } from "../../records/sessions";
import { CopyButton, useCopiedKey } from "../../components/CopyButton";
import {
  createDurationFormatter,
  createNoteTimeFormatter,
  hasBoldLine,
  splitCaptureSections,
} from "../../workspace/session-list";
import type { DateTimePreferences } from "../../records/application";
import { PendingCapture, type AnalysisStatusKind } from "./CapturePreview";
import { ListenSection } from "../../listen/ListenSection";
import { ListenLiveContext } from "../../listen/ListenLiveAnswer";
import { ListenSessionBadge } from "../../listen/NoteModeBadge";
import { ListenStatusLine, type ListenVoiceStatus } from "../../listen/ListenStatusLine";
import type { QuizAnswer } from "../../records/sessions";

// What the note shows of Listen: the status line and badge while a run is on screen (voiceStatus
// null elsewhere), and the question being answered.
export interface NoteListenView {
  voiceStatus: ListenVoiceStatus | null;
  voiceError: string | null;
  listenStartedAt: number | null;
  pendingListenQuestion: string | null;
  listenHasCurrentBlock: boolean;
  listenDemoActive: boolean;
  questionDetected: boolean;
}

const noQuestions: string[] = [];
const noQuizzes: QuizAnswer[] = [];

function sameDay(a: Date, b: Date) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// The system's date and time preferences, refreshed when they may have changed; the revision rises
// when the local day changes, so that "today" and "yesterday" are written again after midnight.
export function useDateTimePreferences(): { preferences: DateTimePreferences; revision: number } {
  const [preferences, setPreferences] = useState<DateTimePreferences>({ locale: null, hour12: null });
  const [revision, setRevision] = useState(0);
  useEffect(() => {
    let live = true;
    let day = new Date();
    let zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    const refresh = () => {
      invokeCommand("system_date_time_preferences")
        .then((next) => {
          if (!live || !next) return;
          setPreferences((current) =>
            current.locale === next.locale && current.hour12 === next.hour12 ? current : { locale: next.locale ?? null, hour12: next.hour12 ?? null },
          );
        })
        .catch((error: unknown) => console.error("Could not read system date/time preferences", error));
      const now = new Date();
      const nowZone = Intl.DateTimeFormat().resolvedOptions().timeZone;
      if (!sameDay(now, day) || nowZone !== zone) {
        day = now;
        zone = nowZone;
        setRevision((value) => value + 1);
      }
    };
    let timer: ReturnType<typeof setInterval> | undefined;
    const arm = () => {
      clearInterval(timer);
      timer = document.visibilityState === "hidden" ? undefined : setInterval(refresh, 60000);
    };
    const onVisibility = () => {
      if (document.visibilityState === "visible") refresh();
      arm();
    };
    refresh();
    arm();
    window.addEventListener("focus", refresh);
    window.addEventListener("languagechange", refresh);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      live = false;
      clearInterval(timer);
      window.removeEventListener("focus", refresh);
      window.removeEventListener("languagechange", refresh);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);
  return { preferences, revision };
}

export interface PendingCaptureView {
  kind: "select" | "screen";
  text: string | null;
  tasks: PreviewTask[];
  status: AnalysisStatusKind;
}

export interface NoteViewProps {
  session: StoredSession;
  onEdit: (text: string) => void;
  pending?: PendingCaptureView | null;
  analysisRevision?: number;
  regeneratingIndex?: number | null;
  // The answer block of that section being regenerated, or null for the whole section.
  regeneratingQuestionIndex?: number | null;
  regenerationBusy?: boolean;
  onRegenerate?: (sectionIndex: number, questionIndex?: number) => void;
  listen?: NoteListenView | null;
  // What follows the note in its scroll (the demo's controls below the note).
  after?: ReactNode;
}

const followMarginPx = 20;
const followStep = 0.2;

const settleMs = 2000;

// Following a growing answer. While a capture is pending or Listen is on screen (live), the view
// follows the growing content down, but never past the start of the answer (the pending block, or
// the last section; in a Listen section with several questions, the last of them), kept 20 px
// below the top, so the answer is read from its beginning; it never scrolls up. Once a capture's
// answer is written into the note (`written` rises), the view goes on the same way to the start of
// the new section for a moment, so that an answer that came faster than the view could follow
// still ends up in view. The wheel, a touch, a press on the scroll box or a scrolling key stops
// following until the next answer starts (`answerStart` rises). The scroll-to-bottom button,
// while live, resumes following, to the end of the content.
function useFollowAnswer(
  scroll: React.RefObject<HTMLDivElement | null>,
  block: React.RefObject<HTMLDivElement | null>,
  live: boolean,
  answerStart: number,
  written: number,
) {
  const interrupted = useRef(false);
  const toBottom = useRef(false);
  const settled = useRef(written);
  const started = useRef(answerStart);
  const resume = useRef<() => void>(() => undefined);
  useEffect(() => {
    const box = scroll.current;
    if (!box) return;
    if (answerStart !== started.current) {
      started.current = answerStart;
      interrupted.current = false;
      toBottom.current = false;
    }
    const reduced = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true;
    const scrollToEnd = () => {
      interrupted.current = true;
      box.scrollTo({ top: box.scrollHeight, behavior: reduced ? "auto" : "smooth" });
    };
    if (!live) {
      // Set before the early return: a note that was opened, not just written, has the button too.
      resume.current = scrollToEnd;
      const fresh = written !== settled.current;
      settled.current = written;
      if (!fresh || interrupted.current) return;
    }
    let frame = 0;
    const anchor = (): Element | null => {
      const pendingCapture = block.current?.querySelector(".workspace-note-pending-capture");
      if (live && pendingCapture) return pendingCapture;
      const sections = box.querySelectorAll(".workspace-note-capture-session");
      const last = sections.length > 0 ? sections[sections.length - 1] : null;
      if (!live) return last;
      const listenPending = box.querySelector(".workspace-note-listen-pending");
      if (listenPending) return listenPending;
      if (last?.classList.contains("is-listen-session")) {
        const questions = last.querySelectorAll(".markdown-strong-paragraph");
        if (questions.length > 1) return questions[questions.length - 1];
      }
      return last;
    };
    const target = () => {
      const end = box.scrollHeight - box.clientHeight;
      if (toBottom.current) return end;
      const start = anchor();
      const top = start ? box.scrollTop + start.getBoundingClientRect().top - box.getBoundingClientRect().top - followMarginPx : end;
      return Math.max(0, Math.min(end, top));
    };
    const step = () => {
      frame = 0;
      if (interrupted.current) return;
      const remaining = target() - box.scrollTop;
      if (remaining < 1) return;
      box.scrollTop += reduced ? remaining : Math.max(1, remaining * followStep);
      frame = requestAnimationFrame(step);
    };
    const follow = () => {
      if (!frame && !interrupted.current) frame = requestAnimationFrame(step);
    };
    resume.current = () => {
      if (live) {
        interrupted.current = false;
        toBottom.current = true;
        follow();
      } else {
        scrollToEnd();
      }
    };
    const stop = () => {
      interrupted.current = true;
    };
    const onPointer = (event: PointerEvent) => {
      if (event.target === box) stop();
    };
    const onKey = (event: KeyboardEvent) => {
      if (!["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "].includes(event.key)) return;
      const focus = event.target as Element | null;
      if (focus?.closest?.("input, textarea, button, a, [contenteditable], pre")) return;
      stop();
    };
    // A resize is reported once layout is done, so the distance is read there for free; a frame is
    // asked for only when there is something to scroll (a streamed answer resizes its block often).
    const followResize = () => {
      if (!frame && !interrupted.current && target() - box.scrollTop >= 1) frame = requestAnimationFrame(step);
    };
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(followResize) : null;
    for (const child of Array.from(box.children)) observer?.observe(child);
    if (block.current) observer?.observe(block.current);
    box.addEventListener("wheel", stop, { passive: true });
    box.addEventListener("touchstart", stop, { passive: true });
    box.addEventListener("pointerdown", onPointer);
    document.addEventListener("keydown", onKey);
    // After the answer is written, late layout (highlighted code, formulas) is followed briefly.
    const done = live ? undefined : setTimeout(() => observer?.disconnect(), settleMs);
    follow();
    return () => {
      clearTimeout(done);
      cancelAnimationFrame(frame);
      observer?.disconnect();
      box.removeEventListener("wheel", stop);
      box.removeEventListener("touchstart", stop);
      box.removeEventListener("pointerdown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [scroll, block, live, answerStart, written]);
  return () => resume.current();
}

// Counts the answers that start: a capture becoming pending, or Listen detecting a question.
function useAnswerStarts(pendingShown: boolean, questionDetected: boolean) {
  const [seen, setSeen] = useState({ pendingShown, questionDetected, starts: 0 });
  if (seen.pendingShown !== pendingShown || seen.questionDetected !== questionDetected) {
    const started = (pendingShown && !seen.pendingShown) || (questionDetected && !seen.questionDetected);
    setSeen({ pendingShown, questionDetected, starts: seen.starts + (started ? 1 : 0) });
  }
  return seen.starts;
}

// Counts the answers written into the note after a pending capture: the pending block went away
// in the same render in which the note's text grew.
function useWrittenAnswers(pendingShown: boolean, textLength: number) {
  const [seen, setSeen] = useState({ pendingShown, textLength, written: 0 });
  if (seen.pendingShown !== pendingShown || seen.textLength !== textLength) {
    const written = seen.pendingShown && !pendingShown && textLength > seen.textLength;
    setSeen({ pendingShown, textLength, written: seen.written + (written ? 1 : 0) });
  }
  return seen.written;
}

// A section can be answered again only when it holds at least one bold question line.
const hasQuestionLine = (text: string) => /^[ \t]*\*\*[^\n]*\S[^\n]*\*\*[ \t]*$/m.test(text);

// The last section is revealed when a written answer arrived without having streamed into view.
function useAnswerReveal(revision: number, streamed: boolean, listenStreamed: { current: boolean } | undefined) {
  const seen = useRef(revision);
  const streamedDuring = useRef(false);
  const [revealing, setRevealing] = useState(false);
  if (streamed) streamedDuring.current = true;
  useEffect(() => {
    if (revision <= seen.current) return;
    seen.current = revision;
    const listenText = listenStreamed?.current === true;
    if (listenStreamed) listenStreamed.current = false;
    if (streamedDuring.current || listenText) {
      streamedDuring.current = false;
      return;
    }
    if (window.matchMedia?.("(prefers-reduced-motion: reduce)").matches) return;
    setRevealing(true);
    const timer = setTimeout(() => setRevealing(false), 600);
    return () => clearTimeout(timer);
  }, [revision, listenStreamed]);
  return revealing;
}

export function NoteView({
  session,
  onEdit,
  pending = null,
  analysisRevision = 0,
  regeneratingIndex = null,
  regeneratingQuestionIndex = null,
  regenerationBusy = false,
  onRegenerate,
  listen = null,
  after,
}: NoteViewProps) {
  const { t, i18n } = useTranslation();
  const live = useContext(ListenLiveContext);
  // One function for every answer block's button, so the memoised sections keep their props.
  const regenerateRef = useRef(onRegenerate);
  regenerateRef.current = onRegenerate;
  const regenerateBlock = useCallback((sectionIndex: number, questionIndex: number) => regenerateRef.current?.(sectionIndex, questionIndex), []);
  const revealing = useAnswerReveal(analysisRevision, pending?.tasks.some((task) => task.answer.trim() !== "") === true, live?.streamed);
  const pendingBlock = useRef<HTMLDivElement>(null);
  const { preferences, revision } = useDateTimePreferences();
  const { copied, copy } = useCopiedKey();
  const [editing, setEditing] = useState(false);
  const scroll = useRef<HTMLDivElement>(null);
  const editor = useRef<HTMLTextAreaElement>(null);
  const [below, setBelow] = useState(false);
  const language = i18n.language || "en";
  const formatTime = useMemo(
    () => createNoteTimeFormatter(language, preferences),
    // The revision redraws the relative day names after midnight.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [language, preferences, revision],
  );
  const formatDuration = useMemo(() => createDurationFormatter(language), [language]);
  const sections = useMemo(() => splitCaptureSections(session), [session]);
  const readOnly = session.readOnly === true;
  const asSections = readOnly && sections.length > 0;
  const asDocument = !asSections && !editing && hasBoldLine(session.text);
  const lastSection = sections[sections.length - 1];
  const isListenKind = (kind: string | undefined) => kind === "listen" || kind === "listen_demo";
  const currentListenIndex = listen?.listenHasCurrentBlock && lastSection && isListenKind(lastSection.kind) ? sections.length - 1 : -1;
  const listenOnScreen = listen?.voiceStatus != null;
  const beforeFirstAnswer = listenOnScreen && currentListenIndex < 0;
  const hideEditor = beforeFirstAnswer && readOnly && !session.text.trim();

  useLayoutEffect(() => {
    const box = editor.current;
    if (!box) return;
    box.style.height = "auto";
    box.style.height = `${box.scrollHeight}px`;
  });

  useEffect(() => {
    const box = scroll.current;
    if (!box) return;
    const measure = () => setBelow(box.scrollHeight - box.scrollTop - box.clientHeight > 48);
    box.addEventListener("scroll", measure, { passive: true });
    // Text that grows without a scroll (a streamed answer the user scrolled away from) counts too.
    // The observer's first report measures the new note once it is laid out: measuring here would
    // lay out the whole note in the task that changed it.
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    if (!observer) measure();
    for (const child of Array.from(box.children)) observer?.observe(child);
    return () => {
      box.removeEventListener("scroll", measure);
      observer?.disconnect();
    };
  }, [session]);

  useEffect(() => {
    if (editing) editor.current?.focus();
  }, [editing]);

  const written = useWrittenAnswers(pending !== null, session.text.length);
  const answerStart = useAnswerStarts(pending !== null, listen?.voiceStatus === "questionDetected");
  const scrollToBottom = useFollowAnswer(scroll, pendingBlock, pending !== null || listenOnScreen, answerStart, written);

  return (
    <div
      className="workspace-note-scroll"
      ref={scroll}
      onPointerDown={(event) => {
        if (event.target === event.currentTarget && !readOnly) setEditing(true);
      }}
    >
      {asSections ? (
        <div className="workspace-note-document-view" aria-label={t("projects.noteText")} data-selectable-text="">
          {sections.map((section, index) => {
            const stamp = section.responseTimestamp ?? section.timestamp;
            const listenKind = isListenKind(section.kind);
            const last = index === sections.length - 1;
            const regenerating = regeneratingIndex === index && regeneratingQuestionIndex === null;
            const classes = [
              "workspace-note-capture-session",
              listenKind ? "is-listen-session" : "",
              last && revealing && !regenerating ? "is-answer-revealing" : "",
              regenerating ? "is-regenerating-answer" : "",
            ];
            return (
              <section key={section.key} className={classes.filter(Boolean).join(" ")}>
                {listenKind ? (
                  <ListenSection
                    sectionKey={section.key}
                    kind={section.kind as "listen" | "listen_demo"}
                    text={section.text}
                    hasSource={section.source !== null}
                    questions={session.captureSessionQuestions?.[index] ?? noQuestions}
                    quizzes={session.captureSessionQuizzes?.[index] ?? noQuizzes}
                    current={index === currentListenIndex}
                    listenOnScreen={listenOnScreen}
                    demoActive={listen?.listenDemoActive === true}
                    voiceStatus={listen?.voiceStatus ?? null}
                    voiceError={listen?.voiceError ?? null}
                    pendingQuestion={listen?.pendingListenQuestion ?? null}
                    questionDetected={listen?.questionDetected === true}
                    last={last}
                    copied={copied}
                    onCopy={copy}
                    sectionIndex={index}
                    regeneratingBlock={regeneratingIndex === index ? regeneratingQuestionIndex : null}
                    regenerationBusy={regenerationBusy}
                    onRegenerate={onRegenerate ? regenerateBlock : undefined}
                  />
                ) : (
                  <MarkdownDocument
                    text={section.text}
                    className="workspace-note-document workspace-note-section-text"
                    formatQuestions
                    questions={session.captureSessionQuestions?.[index] ?? undefined}
                    quizzes={session.captureSessionQuizzes?.[index] ?? undefined}
                    quizAnswerLabel={t("prompter.chrome.aiSelectedAnswer")}
                  />
                )}
                {!(listenKind && ((section.kind === "listen_demo" && listen?.listenDemoActive) || (index === currentListenIndex && listenOnScreen))) && (
                  <footer className="workspace-note-response-meta">
                    {!listenKind && <CopyButton itemKey={section.key} text={section.text} copied={copied} onCopy={copy} />}
                    {!listenKind && onRegenerate && hasQuestionLine(section.text) && (
                      <RegenerateButton regenerating={regenerating} disabled={regenerationBusy || listenOnScreen} onClick={() => onRegenerate(index)} />
                    )}
                    {stamp && <time dateTime={stamp}>{formatTime(stamp)}</time>}
                    {section.durationMs !== null && (
                      <span className="workspace-note-response-duration">
                        {section.timestamp ? "· " : ""}
                        {formatDuration(section.durationMs)}
                      </span>
                    )}
                  </footer>
                )}
              </section>
            );
          })}
        </div>
      ) : asDocument ? (
        <div
          className="workspace-note-document-button"
          role="button"
          tabIndex={0}
          aria-label={t("projects.noteText")}
          onClick={() => setEditing(true)}
          onKeyDown={(event) => {
            if (event.key === "Enter" || event.key === " ") {
              event.preventDefault();
              setEditing(true);
            }
          }}
        >
          <MarkdownDocument text={session.text} className="workspace-note-document workspace-note-section-text" formatQuestions />
        </div>
      ) : hideEditor ? null : (
        <textarea
          ref={editor}
          className="workspace-note-editor"
          aria-label={t("projects.noteText")}
          rows={1}
          spellCheck
          dir="auto"
          readOnly={readOnly}
          value={session.text}
          onChange={(event) => onEdit(event.target.value)}
          onBlur={() => setEditing(false)}
        />
      )}
      {beforeFirstAnswer && listen?.voiceStatus && (
        <div className="workspace-note-listen-pending">
          {session.text.trim() !== "" && <div className="workspace-note-pending-divider" />}
          <ListenSessionBadge demo={listen.listenDemoActive} />
          <ListenStatusLine status={listen.voiceStatus} error={listen.voiceError} />
        </div>
      )}
      {pending && (
        <div ref={pendingBlock}>
          <PendingCapture kind={pending.kind} text={pending.text} tasks={pending.tasks} status={pending.status} divider={session.text.trim() !== ""} />
        </div>
      )}
      {!asSections && session.text.length > 0 && (
        <footer className="workspace-note-response-meta workspace-note-footer">
          <CopyButton itemKey={`${session.id}:note`} text={session.text} copied={copied} onCopy={copy} />
        </footer>
      )}
      {after}
      <button
        type="button"
        className={below ? "workspace-scroll-to-bottom is-visible" : "workspace-scroll-to-bottom"}
        aria-label={t("common.scrollToBottom")}
        aria-hidden={below ? undefined : true}
        tabIndex={below ? undefined : -1}
        onClick={scrollToBottom}
      >
        <ArrowDown size={16} aria-hidden="true" />
      </button>
    </div>
  );
}
