// Events the desktop shell sends a page about its own window. The shell sends a close request to a
// page that asked to handle closing itself, instead of closing the window.
export const windowMovedEvent = "window-moved";
export const windowResizedEvent = "window-resized";
export const windowCloseRequestedEvent = "window-close-requested";

export interface WindowPosition {
  x: number;
  y: number;
}

export interface WindowSize {
  width: number;
  height: number;
}
