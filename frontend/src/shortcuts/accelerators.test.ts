import { describe, expect, it } from "vitest";
import { formatShortcut, isAltGrConflict, normalizeShortcut, shortcutFromKeyEvent, shortcutKeyCaps, type KeyPress } from "./accelerators";

const press = (code: string, key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  code,
  key,
  altKey: false,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  ...mods,
});

describe("accelerators", () => {
  it.each([
    ["super+alt+keyo", "windows", "Alt+Super+O"],
    ["Alt+Super+O", "linux", "Alt+Super+O"],
    ["CommandOrControl+Shift+a", "windows", "Control+Shift+A"],
    ["cmdorctrl+digit1", "macos", "Super+1"],
    ["ctrl+ctrl+Minus", "linux", "Control+MINUS"],
    [" Shift + option + F12 ", "linux", "Alt+Shift+F12"],
    ["Hyper+Meta+Control+x", "linux", "Control+Super+Hyper+X"],
    ["Zeta+Alpha+KeyK", "linux", "Alpha+Zeta+K"],
    ["CmdOrControl+Super+Digit0", "windows", "Control+Super+0"],
    ["", "linux", ""],
  ])("normalizes %s on %s", (input, platform, expected) => {
    expect(normalizeShortcut(input, platform)).toBe(expected);
  });

  it.each([
    ["Alt+Super+O", "windows", "Alt+Win+O"],
    ["Alt+Super+O", "linux", "Alt+Super+O"],
    ["Super+Control+Space", "linux", "Ctrl+Super+Space"],
    ["Alt+CommandOrControl+Equal", "macos", "⌥⌘+"],
    [null, "linux", "none"],
  ])("formats %s on %s", (input, platform, expected) => {
    expect(formatShortcut(input, "none", "Space", platform)).toBe(expected);
  });

  it.each([
    ["Shift+Alt+ArrowUp", "windows", ["Alt", "Shift", "↑"]],
    ["Super+CommandOrControl+KeyA", "windows", ["Ctrl", "Win", "A"]],
    ["Meta+Control+Space", "linux", ["Ctrl", "Super", "Space bar"]],
    ["Control+Alt+Equal", "windows", ["Ctrl", "Alt", "="]],
    ["Shift+Control+Minus", "macos", ["⇧", "⌃", "−"]],
    ["Alt+CommandOrControl+Equal", "macos", ["⌥", "⌘", "+"]],
    [null, "windows", []],
  ])("key caps of %s on %s", (input, platform, expected) => {
    expect(shortcutKeyCaps(input, "Space bar", platform)).toEqual(expected);
  });

  it.each([
    [press("KeyQ", "q", { ctrlKey: true, altKey: true }), "Alt+Control+Q"],
    [press("KeyA", "A", { shiftKey: true }), null],
    [press("ShiftLeft", "Shift", { shiftKey: true, ctrlKey: true }), null],
    [press("F12", "F12", { metaKey: true }), "Super+F12"],
    [press("Semicolon", "ö", { altKey: true }), "Alt+Ö"],
    [press("Escape", "Escape", { altKey: true }), null],
  ])("records %o as %s", (event, expected) => {
    expect(shortcutFromKeyEvent(event, "linux")).toBe(expected);
  });

  it.each([
    ["Alt+Control+Q", "linux", true],
    ["Alt+Control+Minus", "windows", true],
    ["Alt+Control+Super+Q", "linux", false],
    ["Alt+Control+F5", "linux", false],
    ["Alt+Control+Q", "macos", false],
  ])("AltGr conflict of %s on %s: %s", (input, platform, expected) => {
    expect(isAltGrConflict(input, platform)).toBe(expected);
  });
});
