// Whether the program runs against the local development backend (a debug build's choice), which
// prints sign-in codes in its terminal instead of mailing them. Release builds answer no status.
import { useEffect, useState } from "react";
import { invokeCommand } from "../bridge/invoke";

export function useLocalBackendActive(): boolean {
  const [active, setActive] = useState(false);
  useEffect(() => {
    let live = true;
    invokeCommand("debug_backend_status").then(
      (status) => live && setActive(status?.local_active === true),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return active;
}
