// @vitest-environment happy-dom
// The update state machine on a fake clock, over scripted core commands: the schedule, the download
// with its progress, the update action with its retries, and the Settings window's requests.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { checkIntervalMs, firstCheckDelayMs, UpdateController, type DownloadMessage, type UpdateCheckAnswer, type UpdateDeps } from "./controller";
import type { UpdateStatus } from "./status";

interface Script {
  check: () => Promise<UpdateCheckAnswer>;
  download: (send: (message: DownloadMessage) => void) => Promise<string>;
  restart: () => Promise<unknown>;
}

function offered(version: string, downloaded = false): UpdateCheckAnswer {
  return { status: "available", update: { version, downloaded } };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

function harness(options: { automaticDownload?: boolean; confirm?: () => Promise<boolean>; prepare?: () => Promise<void> } = {}) {
  const script: Script = {
    check: async () => ({ status: "upToDate" }),
    download: async () => "0.4.0",
    restart: () => new Promise(() => undefined),
  };
  const published: UpdateStatus[] = [];
  const tracked: string[] = [];
  const logged: string[] = [];
  const listeners = new Map<string, () => void>();
  const calls = { check: 0, download: 0, restart: 0 };
  const deps: UpdateDeps = {
    checkForUpdate: () => {
      calls.check += 1;
      return script.check();
    },
    downloadUpdate: (send) => {
      calls.download += 1;
      return script.download(send);
    },
    restartToUpdate: () => {
      calls.restart += 1;
      return script.restart();
    },
    emit: async (event, payload) => {
      if (event === "app-update-status-changed") published.push(payload as UpdateStatus);
    },
    listen: async (event, handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    track: (phase, version) => tracked.push(version === null ? phase : `${phase} ${version}`),
    log: (message) => logged.push(message),
  };
  const controller = new UpdateController(deps, {
    automaticDownload: options.automaticDownload ?? true,
    prepareForRestart: options.prepare ?? (async () => undefined),
    confirmRestart: options.confirm ?? (async () => true),
  });
  return { controller, script, published, tracked, logged, listeners, calls, state: () => controller.getSnapshot().state, status: () => controller.getSnapshot().status };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the schedule", () => {
  it("checks 12 s after the start, every 4 hours from the start, when the network returns, and stops with the view", async () => {
    const h = harness();
    const stop = h.controller.start();
    await vi.advanceTimersByTimeAsync(firstCheckDelayMs - 1);
    expect(h.calls.check).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.calls.check).toBe(1);
    await vi.advanceTimersByTimeAsync(checkIntervalMs - firstCheckDelayMs - 1);
    expect(h.calls.check).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.calls.check).toBe(2);
    window.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls.check).toBe(3);
    // A scheduled check that finds nothing shows nothing, but Settings learns it is up to date.
    expect(h.published.at(-1)).toEqual({ status: "hidden" });
    expect(h.status()).toEqual({ status: "upToDate" });

    expect([...h.listeners.keys()].sort()).toEqual(["app-update-action-requested", "app-update-check-requested", "app-update-status-requested"]);
    stop();
    expect(h.listeners.size).toBe(0);
    window.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(checkIntervalMs * 2);
    expect(h.calls.check).toBe(3);
  });

  it("answers the Settings window: a manual check shows its progress, the status is sent again on request", async () => {
    const h = harness();
    h.controller.start();
    await vi.advanceTimersByTimeAsync(0);
    h.script.check = async () => ({ status: "disabled" });
    h.listeners.get("app-update-check-requested")?.();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.published).toEqual([{ status: "checking" }, { status: "disabled" }]);
    expect(h.state()).toEqual({ status: "hidden" });

    h.script.check = async () => offered("0.4.0", true);
    h.listeners.get("app-update-check-requested")?.();
    await vi.advanceTimersByTimeAsync(0);
    h.listeners.get("app-update-status-requested")?.();
    expect(h.published.slice(-2)).toEqual([{ status: "ready", version: "0.4.0" }, { status: "ready", version: "0.4.0" }]);
    h.controller.stop();
  });
});

describe("a found update", () => {
  it("is downloaded at once with its progress, then ready; each analytics phase is sent once per version", async () => {
    const h = harness();
    h.script.check = async () => offered("0.4.0");
    h.script.download = async (send) => {
      send({ event: "Started", data: { contentLength: 200 } });
      send({ event: "Progress", data: { chunkLength: 50 } });
      send({ event: "Progress", data: { chunkLength: 101 } });
      // More than announced: never above 100.
      send({ event: "Progress", data: { chunkLength: 100 } });
      send({ event: "Finished" });
      return "0.4.0";
    };
    await h.controller.check(false);
    expect(h.published).toEqual([
      { status: "available", version: "0.4.0" },
      { status: "downloading", version: "0.4.0", progress: null },
      { status: "downloading", version: "0.4.0", progress: 0 },
      { status: "downloading", version: "0.4.0", progress: 25 },
      { status: "downloading", version: "0.4.0", progress: 76 },
      { status: "downloading", version: "0.4.0", progress: 100 },
      { status: "ready", version: "0.4.0" },
    ]);
    expect(h.state()).toEqual({ status: "ready", version: "0.4.0" });
    h.script.check = async () => offered("0.4.0", true);
    await h.controller.check(false);
    expect(h.tracked).toEqual(["available 0.4.0", "downloaded 0.4.0"]);
    expect(h.calls.download).toBe(1);
  });

  it("without a stated size shows no percentage until it is done", async () => {
    const h = harness();
    h.script.check = async () => offered("0.4.0");
    h.script.download = async (send) => {
      send({ event: "Started", data: { contentLength: null } });
      send({ event: "Progress", data: { chunkLength: 10 } });
      return "0.4.0";
    };
    await h.controller.check(false);
    const progress = h.published.filter((r) => r.status === "downloading").map((r) => (r.status === "downloading" ? r.progress : "?"));
    expect(progress).toEqual([null, null, null]);
  });

  it("that was downloaded in an earlier run is ready without a download", async () => {
    const h = harness();
    h.script.check = async () => offered("0.4.0", true);
    await h.controller.check(false);
    expect(h.state()).toEqual({ status: "ready", version: "0.4.0" });
    expect(h.calls.download).toBe(0);
  });

  it("with automatic downloads off waits for the action, and is downloaded once they are turned on", async () => {
    const h = harness({ automaticDownload: false });
    h.script.check = async () => offered("0.4.0");
    await h.controller.check(false);
    expect(h.state()).toEqual({ status: "available", version: "0.4.0" });
    expect(h.calls.download).toBe(0);
    expect(await h.controller.runUpdateAction()).toEqual({ failure: null, state: { status: "ready", version: "0.4.0" } });
    expect(h.calls.download).toBe(1);
    expect(h.calls.restart).toBe(0);

    const later = harness({ automaticDownload: false });
    later.script.check = async () => offered("0.5.0");
    later.script.download = async () => "0.5.0";
    await later.controller.check(false);
    later.controller.setOptions({ automaticDownload: true, prepareForRestart: async () => undefined, confirmRestart: async () => true });
    await vi.advanceTimersByTimeAsync(0);
    expect(later.state()).toEqual({ status: "ready", version: "0.5.0" });
  });

  it("during a download, a scheduled check does nothing and a manual one sends the state again", async () => {
    const h = harness();
    h.script.check = async () => offered("0.4.0");
    const transfer = deferred<string>();
    h.script.download = () => transfer.promise;
    const first = h.controller.check(false);
    await vi.advanceTimersByTimeAsync(0);
    await h.controller.check(false);
    const before = h.published.length;
    await h.controller.check(true);
    expect(h.published.slice(before)).toEqual([{ status: "downloading", version: "0.4.0", progress: null }]);
    expect(h.calls.check).toBe(1);
    transfer.resolve("0.4.0");
    await first;
    expect(h.state().status).toBe("ready");
  });
});

describe("the update action", () => {
  it("installs the ready update after the question and the preparation, in that order", async () => {
    const steps: string[] = [];
    const h = harness({
      confirm: async () => {
        steps.push("asked");
        return true;
      },
      prepare: async () => {
        steps.push("prepared");
      },
    });
    h.script.check = async () => offered("0.4.0", true);
    h.script.restart = async () => {
      steps.push("restart");
      return new Promise(() => undefined);
    };
    await h.controller.check(false);
    void h.controller.runUpdateAction();
    await vi.advanceTimersByTimeAsync(0);
    expect(steps).toEqual(["asked", "prepared", "restart"]);
    expect(h.tracked).toContain("install_started 0.4.0");
    // One install at a time: a second action answers at once.
    expect(await h.controller.runUpdateAction()).toEqual({ failure: null, state: { status: "ready", version: "0.4.0" } });
    expect(h.calls.restart).toBe(1);
  });

  it("does nothing when the user keeps working", async () => {
    const h = harness({ confirm: async () => false });
    h.script.check = async () => offered("0.4.0", true);
    await h.controller.check(false);
    expect(await h.controller.runUpdateAction()).toEqual({ failure: null, state: { status: "ready", version: "0.4.0" } });
    expect(h.calls.restart).toBe(0);
    expect(h.tracked).not.toContain("install_started 0.4.0");
  });

  it("retries an install that failed by installing again after a fresh check, without a new download", async () => {
    const h = harness();
    h.script.check = async () => offered("0.4.0", true);
    h.script.restart = async () => {
      throw "UPDATE_VERSION_UNREADABLE: the archive names no version";
    };
    await h.controller.check(false);
    expect(await h.controller.runUpdateAction()).toEqual({ failure: "install", state: { status: "error", version: "0.4.0" } });
    expect(h.logged).toEqual(["Could not install the Tolvek update"]);
    expect(h.tracked).toContain("install_failed 0.4.0");
    h.script.restart = () => new Promise(() => undefined);
    void h.controller.runUpdateAction();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls).toEqual({ check: 2, download: 0, restart: 2 });
  });

  it("retries a failed download with a fresh check and offers the install only on the next action", async () => {
    const h = harness();
    h.script.check = async () => offered("0.4.0");
    h.script.download = async () => {
      throw "`UPDATE_DOWNLOAD_STALLED`";
    };
    await h.controller.check(false);
    expect(h.state()).toEqual({ status: "error", version: "0.4.0" });
    expect(h.tracked).toEqual(["available 0.4.0", "download_failed 0.4.0"]);
    h.script.download = async () => "0.4.0";
    expect(await h.controller.runUpdateAction()).toEqual({ failure: null, state: { status: "ready", version: "0.4.0" } });
    expect(h.calls.restart).toBe(0);
    void h.controller.runUpdateAction();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls.restart).toBe(1);
  });
});

describe("a failed check", () => {
  it.each([
    { name: "a scheduled one while the update is ready changes nothing", manual: false, shown: true, expected: { status: "ready", version: "0.4.0" }, publishes: false },
    { name: "a manual one while the update is ready shows the error", manual: true, shown: true, expected: { status: "error", version: "0.4.0" }, publishes: true },
    { name: "a first scheduled one shows an error without a version", manual: false, shown: false, expected: { status: "error", version: null }, publishes: true },
  ])("$name", async ({ manual, shown, expected, publishes }) => {
    const h = harness();
    if (shown) {
      h.script.check = async () => offered("0.4.0", true);
      await h.controller.check(false);
    }
    h.script.check = async () => {
      throw "network_failure: could not connect";
    };
    const before = h.published.length;
    await h.controller.check(manual);
    expect(h.state()).toEqual(expected);
    expect(h.logged).toEqual(["Could not check for a Tolvek update"]);
    expect(h.tracked).toContain("check_failed");
    const last = h.published.slice(before).at(-1);
    if (publishes) expect(last).toEqual(expected);
    else expect(h.published.length).toBe(before);
  });

  it("is retried by the action, which then answers the check's failure", async () => {
    const h = harness();
    h.script.check = async () => {
      throw "network_failure";
    };
    await h.controller.check(false);
    expect(await h.controller.runUpdateAction()).toEqual({ failure: "check", state: { status: "error", version: null } });
    h.script.check = async () => ({ status: "upToDate" });
    expect(await h.controller.runUpdateAction()).toEqual({ failure: null, state: { status: "hidden" } });
  });
});
