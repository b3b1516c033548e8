// The workspace frame's arithmetic: whether each sidebar is docked or laid over the note, which
// sidebars a narrow window closes and reopens, and which window sizes are worth storing. All of it
// works on the stored widths, never on measurements.

export type PaneMode = "docked" | "overlay";

export const minimumPrimaryWidth = 420;

export interface PaneWidths {
  windowWidth: number;
  sidebarWidth: number;
  contextWidth: number;
  sidebarOpen: boolean;
  contextOpen: boolean;
}

export function paneModes(p: PaneWidths): { sidebar: PaneMode; context: PaneMode } {
  const contextRoom = p.windowWidth - (p.sidebarOpen ? p.sidebarWidth : 0) - p.contextWidth;
  const sidebarRoom = p.windowWidth - p.sidebarWidth - (p.contextOpen ? p.contextWidth : 0);
  return {
    context: contextRoom < minimumPrimaryWidth ? "overlay" : "docked",
    sidebar: sidebarRoom < minimumPrimaryWidth ? "overlay" : "docked",
  };
}

export interface CollapseState {
  sidebarOpen: boolean;
  contextOpen: boolean;
  sidebarAutoCollapsed: boolean;
  contextAutoCollapsed: boolean;
}

// The panes for a new window width: the context pane closes first, the sessions pane only when even
// the note alone has no room; a pane reopens only if a resize closed it.
export function autoCollapsePanes(
  width: number,
  state: CollapseState,
  sidebarWidth: number,
  contextWidth: number,
): CollapseState {
  const next = { ...state };
  let c = next.contextOpen ? contextWidth : 0;
  let s = next.sidebarOpen ? sidebarWidth : 0;
  if (c > 0 && width - s - c < 420) {
    next.contextOpen = false;
    next.contextAutoCollapsed = true;
    c = 0;
  }
  if (s > 0 && width - s - c < 320) {
    next.sidebarOpen = false;
    next.sidebarAutoCollapsed = true;
    s = 0;
  }
  if (next.sidebarAutoCollapsed && s === 0 && width - c - sidebarWidth >= 360) {
    next.sidebarOpen = true;
    next.sidebarAutoCollapsed = false;
    s = sidebarWidth;
  }
  if (next.contextAutoCollapsed && c === 0 && width - s - contextWidth >= 460) {
    next.contextOpen = true;
    next.contextAutoCollapsed = false;
  }
  return next;
}

// The Windows minimum applies here too: Linux takes the Windows branch of the layout.
export function isPersistableSize(width: number, height: number, platform: string): boolean {
  if (!Number.isFinite(width) || !Number.isFinite(height) || width <= 0 || height <= 0) return false;
  return !usesWindowsLayout(platform) || (width >= 800 && height >= 520);
}

export function usesWindowsLayout(platform: string): boolean {
  return platform === "windows" || platform === "linux";
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export function storedWorkspaceSize(width: number, height: number, platform: string) {
  const windows = usesWindowsLayout(platform);
  return {
    width: clamp(Math.round(width), windows ? 800 : 600, 5740),
    height: clamp(Math.round(height), windows ? 520 : 400, 3000),
  };
}

export function storedFocusSize(width: number, height: number) {
  return { width: clamp(Math.round(width), 400, 5740), height: clamp(Math.round(height), 300, 3000) };
}

export function isParkedPosition(x: number, y: number): boolean {
  return x <= -32000 && y <= -32000;
}
