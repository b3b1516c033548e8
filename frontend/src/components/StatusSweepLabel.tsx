// A status line's label with its shimmer: the text, and the copy of it (from `data-label`) that the
// sweep draws. The sweep rests while it is unseen; a label whose line shows an error has none.
import { useEffect, useRef } from "react";
import { restSweepWhileHidden } from "../listen/sweep-rest";

export function StatusSweepLabel({ text, sweeps = true }: { text: string; sweeps?: boolean }) {
  const label = useRef<HTMLSpanElement>(null);
  useEffect(() => (sweeps && label.current ? restSweepWhileHidden(label.current) : undefined), [sweeps]);
  return (
    <span ref={label} className="workspace-analysis-status-label" data-label={text}>
      {text}
    </span>
  );
}
