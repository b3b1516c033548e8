import { describe, expect, it } from "vitest";
import { isApplePlatform, isBlockedBrowserKey, isCloseWindowKey, type KeyLike } from "./keys";

const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  key: k,
  code: mods.code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("isBlockedBrowserKey", () => {
  it.each([
    ["F5 with Shift", key("F5", { shiftKey: true }), false, true],
    ["F12", key("F12"), false, true],
    ["BrowserBack", key("BrowserBack"), true, true],
    ["Ctrl+Shift+R", key("R", { ctrlKey: true, shiftKey: true }), false, true],
    ["Meta+R on Linux", key("r", { metaKey: true }), false, true],
    ["Ctrl+P", key("p", { ctrlKey: true }), false, true],
    ["Ctrl+P on Apple", key("p", { ctrlKey: true }), true, false],
    ["Meta+P on Apple", key("p", { metaKey: true }), true, true],
    ["Meta+P elsewhere", key("p", { metaKey: true }), false, false],
    ["Ctrl+Alt+P", key("p", { ctrlKey: true, altKey: true }), false, false],
    ["Ctrl+= by code on another layout", key("ß", { ctrlKey: true, code: "Equal" }), false, true],
    ["Ctrl++", key("+", { ctrlKey: true, shiftKey: true }), false, true],
    ["Ctrl+Alt+I", key("I", { ctrlKey: true, altKey: true }), false, true],
    ["Ctrl+Shift+I", key("I", { ctrlKey: true, shiftKey: true }), false, true],
    ["Alt+ArrowLeft", key("ArrowLeft", { altKey: true }), false, true],
    ["Alt+ArrowLeft on Apple", key("ArrowLeft", { altKey: true }), true, false],
    ["Alt+Shift+ArrowLeft", key("ArrowLeft", { altKey: true, shiftKey: true }), false, false],
    ["plain p", key("p"), false, false],
    ["Ctrl+C", key("c", { ctrlKey: true }), false, false],
  ])("%s", (_name, event, apple, blocked) => {
    expect(isBlockedBrowserKey(event, apple)).toBe(blocked);
  });
});

describe("isCloseWindowKey and isApplePlatform", () => {
  it("closes on Meta+W only, once per press", () => {
    expect(isCloseWindowKey(key("W", { metaKey: true }))).toBe(true);
    expect(isCloseWindowKey(key("w", { metaKey: true, repeat: true }))).toBe(false);
    expect(isCloseWindowKey(key("w", { metaKey: true, shiftKey: true }))).toBe(false);
    expect(isCloseWindowKey(key("w", { ctrlKey: true }))).toBe(false);
  });

  it.each([
    [{ platform: "MacIntel" }, true],
    [{ platform: "", userAgent: "Mozilla/5.0 (iPad; CPU OS 17_0)" }, true],
    [{ platform: "Linux x86_64", userAgent: "Macintosh" }, false],
    [{ platform: "Win32" }, false],
  ])("%j is Apple: %s", (nav, apple) => {
    expect(isApplePlatform(nav)).toBe(apple);
  });
});
