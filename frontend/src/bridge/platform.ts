// The operating-system platform as the core reports it ("linux" here), read once per page.
import { invokeUnrecorded } from "./invoke";

let platform: Promise<string> | undefined;

export function getPlatform(): Promise<string> {
  if (!platform) {
    platform = Promise.resolve()
      .then(() => invokeUnrecorded("app_status"))
      .then((status) => (typeof status?.platform === "string" && status.platform ? status.platform : "unknown"))
      .catch(() => "unknown");
  }
  return platform;
}

export function resetPlatformForTests(): void {
  platform = undefined;
}
