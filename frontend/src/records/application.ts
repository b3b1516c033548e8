// The application as the core reports it: its status on this platform, the geometry of a window,
// the system's date and time preferences, and the debug build's choice of backend.
export interface AppStatus {
  platform: string;
  contentProtected: boolean;
  focusable: boolean;
  windowsBackdrop: boolean;
  captureShowsBlankWindow: boolean;
}

export interface WindowGeometry {
  width: number;
  height: number;
  positionX: number | null;
  positionY: number | null;
}

export interface DateTimePreferences {
  locale: string | null;
  hour12: boolean | null;
}

export type { BackendStatus as DebugStatus } from "./contract.generated";
