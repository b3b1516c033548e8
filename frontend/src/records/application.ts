// The application as the core reports it: its status on this platform, the geometry of a window,
// the system's date and time preferences, and the debug build's choice of backend.
// The core declares these answers; its declarations are the types.
export type { AppStatus, WindowGeometry } from "./contract.generated";

export interface DateTimePreferences {
  locale: string | null;
  hour12: boolean | null;
}

export type { BackendStatus as DebugStatus } from "./contract.generated";
