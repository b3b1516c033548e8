// A sidebar width that its handle drags, kept within bounds and committed when the drag ends.
import { useEffect, useMemo, useRef, useState, type PointerEvent } from "react";

export interface ResizableWidthOptions {
  value: number;
  min: number;
  max: number;
  defaultValue: number;
  edge: "left" | "right";
  onCommit: (width: number) => void;
}

export function useResizableWidth(options: ResizableWidthOptions) {
  const [width, setWidth] = useState(options.value);
  const [resizing, setResizing] = useState(false);
  const drag = useRef<{ x: number; width: number } | null>(null);
  const current = useRef(width);
  current.current = width;
  // The handle's handlers keep their identity and read the latest options: the panel that holds
  // them is memoised.
  const latest = useRef(options);
  latest.current = options;

  useEffect(() => {
    if (!drag.current) setWidth(options.value);
  }, [options.value]);

  const [handleProps] = useState(() => {
    const clamp = (value: number) => Math.min(latest.current.max, Math.max(latest.current.min, value));
    const end = () => {
      if (!drag.current) return;
      drag.current = null;
      setResizing(false);
      latest.current.onCommit(current.current);
    };
    return {
      onPointerDown: (event: PointerEvent<HTMLElement>) => {
        event.currentTarget.setPointerCapture?.(event.pointerId);
        drag.current = { x: event.clientX, width: current.current };
        setResizing(true);
      },
      onPointerMove: (event: PointerEvent<HTMLElement>) => {
        if (!drag.current) return;
        const moved = event.clientX - drag.current.x;
        const next = clamp(drag.current.width + (latest.current.edge === "right" ? moved : -moved));
        current.current = next;
        setWidth(next);
      },
      onPointerUp: end,
      onLostPointerCapture: end,
      onDoubleClick: () => {
        const { defaultValue } = latest.current;
        setWidth(defaultValue);
        current.current = defaultValue;
        latest.current.onCommit(defaultValue);
      },
    };
  });

  return useMemo(() => ({ width, resizing, handleProps }), [width, resizing, handleProps]);
}
