// Functions that keep their identity for the component's life and call the latest of the ones
// given: the memoised parts handed them are not redrawn only because the parent made new closures.
import { useLayoutEffect, useRef, useState } from "react";

type Actions = Record<string, (...args: never[]) => unknown>;

export function useStableActions<T extends Actions>(actions: T): T {
  const latest = useRef(actions);
  useLayoutEffect(() => {
    latest.current = actions;
  });
  const [stable] = useState(() => {
    const calls: Record<string, (...args: unknown[]) => unknown> = {};
    for (const key of Object.keys(actions)) calls[key] = (...args) => (latest.current[key] as (...args: unknown[]) => unknown)(...args);
    return calls as unknown as T;
  });
  return stable;
}
