import { describe, expect, it } from "vitest";
import english from "../i18n/locales/en.json";
import { catalogueTranslator } from "../test/catalogue";
import { classifyPermissionError, commandErrorMessageKeys, localizeCommandError } from "./errors";

const translate = catalogueTranslator(english);

describe("localizeCommandError", () => {
  it.each([
    ["", ""],
    ["LISTEN_SESSION_LIMIT:45", "Listen stopped after reaching the 45-minute session limit. You can start a new session manually."],
    ["LISTEN_SESSION_LIMIT:0", "LISTEN_SESSION_LIMIT:0"],
    ["LISTEN_SESSION_LIMIT:045", "LISTEN_SESSION_LIMIT:045"],
    ["LISTEN_SESSION_LIMIT:", "LISTEN_SESSION_LIMIT:"],
    ["SCREEN_PERMISSION_DENIED", translate("permissionErrors.screen")],
    ["Screen Recording was DENIED by the system", translate("permissionErrors.screen")],
    ["Could not request system audio access", translate("permissionErrors.systemAudio")],
    ["NETWORK_UNAVAILABLE", "Unable to connect. Check your internet connection."],
    ["AUDIO_CAPTURE_OVERRUN", translate("platformErrors.transcriptionOverrun")],
    ["DEMO_EXHAUSTED", "You have used all your demo sessions. Try Listen in a real interview or call."],
    ["PROVIDER_QUOTA_EXCEEDED", "Cloud AI is temporarily unavailable. Please try again later."],
    ["LOCAL_AI_PROVIDER_NOT_CONFIGURED", translate("platformErrors.localAiProviderMissing")],
    ["A", "A"],
    ["toString", "toString"],
    ["The selected screen area is empty or outside the desktop", "The selected screen area is empty or outside the desktop"],
  ])("%j becomes %j", (error, message) => {
    expect(localizeCommandError(error, translate)).toBe(message);
  });

  it("maps every code of the table to an English text", () => {
    for (const [code, key] of Object.entries(commandErrorMessageKeys)) {
      expect(localizeCommandError(code, translate), code).not.toBe(key);
    }
  });
});

describe("classifyPermissionError", () => {
  it.each([
    ["declined TCCs for application, window, display capture", "screen"],
    ["screen capture failed: permission missing", "screen"],
    ["screen capture failed", null],
    ["permission denied for screen recording", null],
    ["System Audio access not authorized", "systemAudio"],
    ["", null],
    [undefined, null],
  ])("%j is %j", (text, kind) => {
    expect(classifyPermissionError(text)).toBe(kind);
  });
});
