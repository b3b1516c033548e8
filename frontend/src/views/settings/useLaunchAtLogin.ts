// The start-at-login switch: reads that never overwrite a change made meanwhile.
import { useCallback, useEffect, useRef, useState } from "react";
import { bridge } from "../../bridge/api";
import { invokeCommand } from "../../bridge/invoke";

export function useLaunchAtLogin() {
  const [checked, setChecked] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<"loadError" | "saveError" | null>(null);
  const counter = useRef(0);
  const live = useRef(true);

  const read = useCallback(() => {
    const started = counter.current;
    invokeCommand("get_launch_at_login").then(
      (value) => {
        if (!live.current || counter.current !== started) return;
        setChecked(value === true);
        setLoaded(true);
        setError(null);
      },
      (failure: unknown) => {
        console.error("Could not read launch at login", failure);
        if (live.current && counter.current === started) setError("loadError");
      },
    );
  }, []);

  useEffect(() => {
    live.current = true;
    read();
    window.addEventListener("focus", read);
    let unlisten: (() => void) | undefined;
    let gone = false;
    bridge()
      .listen("settings-reset", () => read())
      .then((remove) => (gone ? remove() : (unlisten = remove)))
      .catch(() => undefined);
    return () => {
      live.current = false;
      gone = true;
      window.removeEventListener("focus", read);
      unlisten?.();
    };
  }, [read]);

  const change = (enabled: boolean) => {
    counter.current += 1;
    setBusy(true);
    setError(null);
    invokeCommand("set_launch_at_login", { enabled })
      .then(
        (state) => live.current && setChecked(state === true),
        (failure: unknown) => {
          console.error("Could not change launch at login", failure);
          if (live.current) setError("saveError");
        },
      )
      .finally(() => {
        counter.current += 1;
        if (live.current) setBusy(false);
      });
  };

  return { checked, loaded, busy, error, change };
}
