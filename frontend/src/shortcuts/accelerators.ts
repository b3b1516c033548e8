// Accelerator texts ("Alt+Super+O"): their comparison form, their key caps and display text, what a
// key press records, and the combinations that collide with AltGr.

export const shortcutActionOrder = [
  "toggleFocusMode",
  "toggleWindow",
  "pinTolvek",
  "voiceAssistant",
  "autopilotScreenCapture",
  "autopilotCapture",
] as const;

export type ShortcutAction = (typeof shortcutActionOrder)[number];

const isApple = (platform: string) => platform === "macos";

const modifierRank = ["Control", "Alt", "Shift", "Super"];

export function normalizeShortcut(accelerator: string | null | undefined, platform: string): string {
  const parts = (accelerator ?? "")
    .split("+")
    .map((part) => part.trim())
    .filter(Boolean);
  if (parts.length === 0) return "";
  let key = parts.pop()!;
  const modifiers: string[] = [];
  for (const part of parts) {
    const lower = part.toLowerCase();
    let name = part;
    if (["commandorcontrol", "cmdorctrl", "commandorctrl", "cmdorcontrol"].includes(lower)) name = isApple(platform) ? "Super" : "Control";
    else if (lower === "alt" || lower === "option") name = "Alt";
    else if (lower === "shift") name = "Shift";
    else if (lower === "control" || lower === "ctrl") name = "Control";
    else if (["command", "cmd", "super", "meta"].includes(lower)) name = "Super";
    if (!modifiers.includes(name)) modifiers.push(name);
  }
  modifiers.sort((a, b) => {
    const ra = modifierRank.indexOf(a);
    const rb = modifierRank.indexOf(b);
    if (ra >= 0 || rb >= 0) return (ra < 0 ? 99 : ra) - (rb < 0 ? 99 : rb);
    return a < b ? -1 : a > b ? 1 : 0;
  });
  if (/^key[a-z]$/i.test(key)) key = key.slice(3);
  else if (/^digit[0-9]$/i.test(key)) key = key.slice(5);
  return [...modifiers, key.toUpperCase()].join("+");
}

export function sameShortcut(a: string | null | undefined, b: string | null | undefined, platform: string): boolean {
  const left = normalizeShortcut(a, platform);
  return left !== "" && left === normalizeShortcut(b, platform);
}

const capOrder = ["Control", "CommandOrControl", "Alt", "Shift", "Super", "Meta"];

// The Super key is labelled as such on Linux; "Win" would name a key the keyboard may not have.
function capLabel(part: string, platform: string): string {
  const apple = isApple(platform);
  const table: Record<string, string> = apple
    ? { CommandOrControl: "⌘", Control: "⌃", Alt: "⌥", Shift: "⇧", Equal: "+", Minus: "−" }
    : {
        CommandOrControl: "Ctrl",
        Control: "Ctrl",
        Super: platform === "linux" ? "Super" : "Win",
        Meta: platform === "linux" ? "Super" : "Win",
        Equal: "=",
        Minus: "−",
      };
  const arrows: Record<string, string> = { ArrowUp: "↑", ArrowDown: "↓", ArrowLeft: "←", ArrowRight: "→" };
  return table[part] ?? arrows[part] ?? part.replace(/^Key/, "");
}

export function shortcutKeyCaps(accelerator: string | null | undefined, spaceLabel: string, platform: string): string[] {
  if (!accelerator) return [];
  const parts = accelerator.split("+");
  if (!isApple(platform)) {
    const rank = (part: string) => (capOrder.includes(part) ? capOrder.indexOf(part) : capOrder.length);
    parts.sort((a, b) => rank(a) - rank(b));
  }
  return parts.map((part) => (part === "Space" ? spaceLabel : capLabel(part, platform)));
}

export function formatShortcut(
  accelerator: string | null | undefined,
  fallback: string,
  spaceLabel: string,
  platform: string,
): string {
  if (!accelerator) return fallback;
  return shortcutKeyCaps(accelerator, spaceLabel, platform).join(isApple(platform) ? "" : "+");
}

export interface KeyPress {
  key: string;
  code: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

export function shortcutFromKeyEvent(event: KeyPress, platform: string): string | null {
  if (["Alt", "Control", "Meta", "Shift", "AltGraph", "OS"].includes(event.key)) return null;
  const modifiers: string[] = [];
  if (event.altKey) modifiers.push("Alt");
  if (event.metaKey) modifiers.push(isApple(platform) ? "CommandOrControl" : "Super");
  if (event.ctrlKey) modifiers.push("Control");
  if (event.shiftKey) modifiers.push("Shift");
  if (!event.altKey && !event.metaKey && !event.ctrlKey) return null;
  let key: string | null = null;
  const code = event.code;
  if (/^Key[A-Z]$/.test(code)) key = code.slice(3);
  else if (/^Digit[0-9]$/.test(code)) key = code.slice(5);
  else if (["Equal", "Minus", "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp", "Space"].includes(code) || /^F[0-9]{1,2}$/.test(code)) key = code;
  else if ([...event.key].length === 1) key = event.key.toUpperCase();
  return key ? [...modifiers, key].join("+") : null;
}

// Ctrl+Alt is AltGr on many layouts, so such a shortcut can swallow a typed character. Linux
// keyboards have the same AltGr, so the check applies there as well.
export function isAltGrConflict(accelerator: string | null | undefined, platform: string): boolean {
  if ((platform !== "windows" && platform !== "linux") || !accelerator) return false;
  const parts = normalizeShortcut(accelerator, platform).split("+");
  const key = parts.pop() ?? "";
  return parts.includes("Control") && parts.includes("Alt") && !parts.includes("Super") && ([...key].length === 1 || key === "EQUAL" || key === "MINUS");
}

export function shortcutModifierLabels(platform: string): string[] {
  if (isApple(platform)) return ["⌘", "⌥", "⌃"];
  return ["Ctrl", "Alt", platform === "linux" ? "Super" : "Win"];
}
