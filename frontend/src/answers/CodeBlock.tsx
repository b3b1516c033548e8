// A code block of an answer: toolbar (language, wrap, copy) and the code, highlighted once the
// grammar of its language has loaded and the code was tokenised (off the page's thread). A block
// shown without highlighting (an answer still streaming) readies its language's highlighter, so that
// the same code highlighted a moment later comes without a wait.
import { Check, Copy, WrapText } from "lucide-react";
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import { copyText } from "../workspace/clipboard";
import type { CodeHighlighter, ThemedToken } from "./highlighter-chunk";

// Past this size highlighting would cost more memory and time than it is worth: shown plain.
const highlightLimit = 60000;
const tokenCacheLimit = 200;
const copiedForMs = 1600;

type Known = CodeHighlighter | "unsupported";
const highlighters = new Map<string, Known>();
const loads = new Map<string, Promise<Known>>();
const tokenCache = new Map<string, ThemedToken[][]>();

function loadHighlighter(language: string): Promise<Known> {
  const key = language.toLowerCase();
  const known = highlighters.get(key);
  if (known) return Promise.resolve(known);
  let load = loads.get(key);
  if (!load) {
    load = import("./highlighter-chunk")
      .then((chunk) => chunk.loadCodeHighlighter(key))
      .then((found) => {
        const result: Known = found ?? "unsupported";
        highlighters.set(key, result);
        return result;
      })
      .finally(() => loads.delete(key));
    loads.set(key, load);
  }
  return load;
}

function cachedTokens(language: string, code: string): ThemedToken[][] | undefined {
  const key = `${language.toLowerCase()}\u0000${code}`;
  const found = tokenCache.get(key);
  if (found) {
    tokenCache.delete(key);
    tokenCache.set(key, found);
  }
  return found;
}

function storeTokens(language: string, code: string, tokens: ThemedToken[][]) {
  const key = `${language.toLowerCase()}\u0000${code}`;
  tokenCache.set(key, tokens);
  if (tokenCache.size > tokenCacheLimit) tokenCache.delete(tokenCache.keys().next().value!);
}

export function CodeBlock({ code, language, highlight = true }: { code: string; language: string; highlight?: boolean }) {
  const { t } = useTranslation();
  const wanted = highlight && language.trim() !== "" && code.length <= highlightLimit;
  const [highlighter, setHighlighter] = useState<Known | undefined>(() => (wanted ? highlighters.get(language.toLowerCase()) : undefined));
  const [failed, setFailed] = useState(false);
  const [tokens, setTokens] = useState<ThemedToken[][] | null>(null);
  const [wrap, setWrap] = useState(true);
  const [copyState, setCopyState] = useState<"idle" | "copied" | "failed">("idle");
  const copyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    if (!wanted) return;
    let live = true;
    setFailed(false);
    const known = highlighters.get(language.toLowerCase());
    if (known) {
      setHighlighter(known);
      return;
    }
    setHighlighter(undefined);
    loadHighlighter(language).then(
      (found) => live && setHighlighter(found),
      (error: unknown) => {
        console.error("Could not load code syntax highlighting", error);
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [wanted, language]);

  useEffect(() => {
    setTokens(null);
    if (!wanted || !highlighter || highlighter === "unsupported") return;
    const cached = cachedTokens(language, code);
    if (cached) {
      setTokens(cached);
      return;
    }
    const dropped = new AbortController();
    highlighter.tokenize(code, dropped.signal).then(
      (result) => {
        storeTokens(language, code, result);
        if (!dropped.signal.aborted) setTokens(result);
      },
      (error: unknown) => {
        if (!dropped.signal.aborted) console.error("Could not highlight code", error);
      },
    );
    return () => dropped.abort();
  }, [wanted, highlighter, language, code]);

  // Not highlighted yet: the grammar is loaded ahead of the highlighting that follows.
  const ahead = !highlight && language.trim() !== "" && code.length <= highlightLimit;
  useEffect(() => {
    if (ahead) loadHighlighter(language).catch(() => undefined);
  }, [ahead, language]);

  useEffect(() => {
    setCopyState("idle");
  }, [code]);
  useEffect(() => () => clearTimeout(copyTimer.current), []);

  const loading = wanted && !failed && highlighter === undefined;
  const ready = highlighter && highlighter !== "unsupported" ? highlighter : undefined;
  const style = ready ? ({ "--shiki-light": ready.style.light, "--shiki-dark": ready.style.dark } as CSSProperties) : undefined;
  const languageName = ready?.displayName ?? (language.trim() || t("codeBlock.code"));
  const copyLabel = copyState === "copied" ? t("prompter.chrome.copied") : copyState === "failed" ? t("codeBlock.copyFailed") : t("codeBlock.copy");

  const copy = () => {
    copyText(code).then(
      () => setCopyState("copied"),
      (error: unknown) => {
        console.error("Could not copy code", error);
        setCopyState("failed");
      },
    );
    clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopyState("idle"), copiedForMs);
  };

  return (
    <div className="code-block" dir="ltr" style={style} aria-busy={loading || undefined} data-wrap={wrap} data-loading={loading}>
      <div
        className="code-block-toolbar"
        onClick={(event) => event.stopPropagation()}
        onKeyDown={(event) => {
          if (event.key !== "Escape") event.stopPropagation();
        }}
      >
        <span className="code-block-language">{languageName}</span>
        <button type="button" className="code-block-action app-button" aria-pressed={wrap} aria-label={t("codeBlock.wrap")} title={t("codeBlock.wrap")} onClick={() => setWrap((value) => !value)}>
          <WrapText size={14} aria-hidden="true" />
        </button>
        <button type="button" className="code-block-action app-button" aria-label={copyLabel} title={copyLabel} onClick={copy}>
          {copyState === "copied" ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
        </button>
      </div>
      <div className="code-block-body">
        {loading && (
          <div className="code-block-skeleton" aria-hidden="true">
            <span />
            <span />
            <span />
            <span />
          </div>
        )}
        <pre
          className="code-block-content"
          data-wrap={wrap}
          data-loading={loading}
          aria-hidden={loading || undefined}
          tabIndex={loading ? -1 : 0}
        >
          <code>{tokens ? renderTokens(tokens) : code}</code>
        </pre>
      </div>
    </div>
  );
}

function renderTokens(lines: ThemedToken[][]) {
  const out: (string | React.JSX.Element)[] = [];
  lines.forEach((line, index) => {
    if (index > 0) out.push("\n");
    line.forEach((token, at) =>
      out.push(
        <span key={`${index}.${at}`} style={{ "--shiki-light": token.light, "--shiki-dark": token.dark } as CSSProperties}>
          {token.content}
        </span>,
      ),
    );
  });
  return out;
}
