// A sidebar width that its handle drags, kept within bounds and committed when the drag ends.
import { useEffect, useRef, useState, type PointerEvent } from "react";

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
  const clamp = (value: number) => Math.min(options.max, Math.max(options.min, value));

  useEffect(() => {
    if (!drag.current) setWidth(options.value);
  }, [options.value]);

  const end = () => {
    if (!drag.current) return;
    drag.current = null;
    setResizing(false);
    options.onCommit(current.current);
  };

  return {
    width,
    resizing,
    handleProps: {
      onPointerDown: (event: PointerEvent<HTMLElement>) => {
        event.currentTarget.setPointerCapture?.(event.pointerId);
        drag.current = { x: event.clientX, width: current.current };
        setResizing(true);
      },
      onPointerMove: (event: PointerEvent<HTMLElement>) => {
        if (!drag.current) return;
        const moved = event.clientX - drag.current.x;
        const next = clamp(drag.current.width + (options.edge === "right" ? moved : -moved));
        current.current = next;
        setWidth(next);
      },
      onPointerUp: end,
      onLostPointerCapture: end,
      onDoubleClick: () => {
        setWidth(options.defaultValue);
        current.current = options.defaultValue;
        options.onCommit(options.defaultValue);
      },
    },
  };
}
