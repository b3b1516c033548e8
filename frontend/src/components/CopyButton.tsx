// The copy button of notes and answers, and the key of the item copied last.
import { Check, Copy } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { AppTooltip } from "./AppTooltip";
import { copyText } from "../workspace/clipboard";

const copiedForMs = 1600;

// The key of the item copied last, for 1600 ms after the copy.
export function useCopiedKey() {
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  // Stable, so that memoised answers do not redraw because their copy handler changed.
  const copy = useCallback(async (key: string, text: string) => {
    try {
      await copyText(text);
    } catch (error) {
      console.error("Could not copy prompter text", error);
      return;
    }
    clearTimeout(timer.current);
    setCopied(key);
    timer.current = setTimeout(() => setCopied(null), copiedForMs);
  }, []);
  return { copied, copy };
}

export function CopyButton(props: { itemKey: string; text: string; copied: string | null; onCopy: (key: string, text: string) => void; label?: string }) {
  const { t } = useTranslation();
  const isCopied = props.copied === props.itemKey;
  const label = isCopied ? t("prompter.chrome.copied") : (props.label ?? t("prompter.chrome.copyText"));
  return (
    <AppTooltip label={label}>
      <button
        type="button"
        className={["workspace-note-copy-button", isCopied ? "is-copied" : ""].filter(Boolean).join(" ")}
        aria-label={label}
        onClick={() => props.onCopy(props.itemKey, props.text)}
      >
        {isCopied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
      </button>
    </AppTooltip>
  );
}

