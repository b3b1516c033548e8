// Viewed and dialog analytics shared by the views.
import { useCallback, useEffect, useRef } from "react";
import { trackEvent } from "../diagnostics/analytics";

export function useViewedEvent(event: string, key: string | null, properties: Record<string, unknown> = {}): void {
  const previous = useRef<string | null>(null);
  const props = useRef(properties);
  props.current = properties;
  useEffect(() => {
    const last = previous.current;
    previous.current = key;
    if (key !== null && key !== last) trackEvent(event, props.current);
  }, [event, key]);
}

export function useDialogAnalytics(dialog: string | null | undefined, open = true): (action: "confirm" | "dismiss") => void {
  useViewedEvent("dialog_opened", dialog && open ? dialog : null, { dialog });
  return useCallback(
    (action) => {
      if (dialog) trackEvent("dialog_action", { dialog, action });
    },
    [dialog],
  );
}
