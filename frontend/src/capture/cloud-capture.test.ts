import { describe, expect, it, vi } from "vitest";
import type { CloudDeps } from "../cloud/actions";
import type { StoredSession } from "../records/sessions";
import { planCaptureCommit } from "./commit";
import { CaptureController, type CaptureDeps } from "./controller";
import type { CaptureResult } from "../records/capture";

class MemoryStorage {
  items = new Map<string, string>();
  get length() {
    return this.items.size;
  }
  key(i: number) {
    return [...this.items.keys()][i] ?? null;
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
}

const answer = { status: "ok", tasks: [{ question: "Q", answer: "A" }], noteTitle: "T", summary: "", analysisSource: { provider: "p", model: "m" } };

function cloudHarness(snapshot: Record<string, unknown>) {
  const storage = new MemoryStorage();
  const calls: [string, Record<string, unknown>][] = [];
  let progress: ((message: unknown) => void) | undefined;
  let release: (() => void) | undefined;
  const actions = new Map<string, Record<string, unknown>>();
  const invoke = async (command: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    calls.push([command, args]);
    switch (command) {
      case "autopilot_status":
        return { cloudConfigured: true, apiKeyConfigured: false };
      case "autopilot_capture_content":
        return { captureId: "c1", captureMs: 5, recognizedText: "text", textBlockCount: 1, postCaptureMs: 1, ocrMs: 1 };
      case "autopilot_cloud_input":
        return "request";
      case "cloud_action_start": {
        const id = (args.request as { id: string }).id;
        actions.set(id, { id, status: "running", result: null, error_code: null, source: null });
        await new Promise<void>((resolve) => (release = resolve));
        const stored = actions.get(id)!;
        if (stored.status !== "cancelled") Object.assign(stored, snapshot);
        return { ...stored };
      }
      case "cloud_action_cancel": {
        const stored = actions.get(String(args.id))!;
        stored.status = "cancelled";
        release?.();
        return { id: args.id, status: "cancelled", snapshot: stored };
      }
      case "cloud_action_get":
        return { ...actions.get(String(args.id)) };
      case "autopilot_cloud_result":
        return { ...answer, captureId: args.captureId };
      default:
        return null;
    }
  };
  const cloud: CloudDeps = {
    invoke: invoke as CloudDeps["invoke"],
    createChannel: ((onmessage: (message: unknown) => void) => {
      progress = onmessage;
      return { id: 1, onmessage };
    }) as CloudDeps["createChannel"],
    report: vi.fn(),
    uuid: () => "action-1",
    warn: vi.fn(),
  };
  const track = vi.fn();
  const deps: CaptureDeps = {
    invoke: invoke as CaptureDeps["invoke"],
    createChannel: cloud.createChannel as CaptureDeps["createChannel"],
    listen: async () => () => undefined,
    nextFrame: async () => undefined,
    now: () => 0,
    track,
    log: vi.fn(),
    requireSignedIn: async () => "owner-1",
    operationStorage: () => storage,
    cloud,
  };
  const controller = new CaptureController(deps);
  return { controller, storage, calls, track, actions, send: (m: unknown) => progress?.(m), release: () => release?.() };
}

async function engaged(h: ReturnType<typeof cloudHarness>) {
  h.controller.mount();
  h.controller.setOwner("owner-1");
  await vi.waitFor(() => expect(h.controller.getSnapshot().configurationLoaded).toBe(true));
  h.controller.setEngaged(true);
}

describe("a capture on the platform route", () => {
  it("runs as a cloud action of the owner, follows the slot wait and keeps the record until the answer is acknowledged", async () => {
    const h = cloudHarness({ status: "completed", result: { status: "ok" }, source: { provider: "p", model: "m" } });
    await engaged(h);
    const run = h.controller.capture("p1", "selection", []);
    await vi.waitFor(() => expect(h.calls.some(([c]) => c === "cloud_action_start")).toBe(true));
    expect(h.calls.find(([c]) => c === "cloud_action_start")![1]).toMatchObject({ owner: "owner-1", request: { id: "action-1", kind: "screen", session_id: null, text: "request" } });
    h.send({ type: "waiting", id: "action-1", waiting: true });
    expect(h.controller.getSnapshot().waitingForSlot).toBe(true);
    h.send({ type: "waiting", id: "action-1", waiting: false });
    expect(h.controller.getSnapshot().waitingForSlot).toBe(false);
    h.release();
    await run;
    const state = h.controller.getSnapshot();
    expect(state.phase).toBe("answered");
    expect(state.batch?.cloudAction).toEqual({ id: "action-1", owner: "owner-1" });
    expect(h.storage.length).toBe(1);
    expect(h.track).toHaveBeenCalledWith("capture_analysis", expect.objectContaining({ backend: "cloud", action_id: "action-1", phase: "succeeded" }));
    h.controller.acknowledgeCloudResult("action-1");
    expect(h.storage.length).toBe(0);
  });

  it("cancels through the platform and ends quietly with the cancelled snapshot", async () => {
    const h = cloudHarness({ status: "completed", result: { status: "ok" }, source: { provider: "p", model: "m" } });
    await engaged(h);
    const run = h.controller.capture("p1", "selection", []);
    await vi.waitFor(() => expect(h.calls.some(([c]) => c === "cloud_action_start")).toBe(true));
    h.controller.cancelAnalysis();
    await run;
    expect(h.calls.map(([c]) => c)).toContain("cloud_action_cancel");
    expect(h.calls.map(([c]) => c)).not.toContain("autopilot_cancel_analysis");
    expect(h.controller.getSnapshot()).toMatchObject({ phase: "ready", error: "ACTION_CANCELLED", batch: null });
    expect(h.storage.length).toBe(0);
    expect(h.track).toHaveBeenCalledWith("mode_operation", expect.objectContaining({ phase: "cancelled" }));
  });

  it("reports a failed action without a code as a failure", async () => {
    const h = cloudHarness({ status: "failed", result: null, source: null, error_code: null });
    await engaged(h);
    const run = h.controller.capture("p1", "selection", []);
    await vi.waitFor(() => expect(h.calls.some(([c]) => c === "cloud_action_start")).toBe(true));
    h.release();
    await run;
    expect(h.controller.getSnapshot()).toMatchObject({ phase: "error", error: "INVALID_AI_RESULT" });
    expect(h.track).toHaveBeenCalledWith("mode_operation", expect.objectContaining({ phase: "failed" }));
    expect(h.storage.length).toBe(0);
  });
});

describe("cloud answers of an earlier page life", () => {
  const keep = (h: ReturnType<typeof cloudHarness>, operationId: string, actionId: string, status: string) => {
    h.storage.setItem(`tolvek.cloud-operation.v1:${JSON.stringify(["owner-1", operationId])}`, JSON.stringify({ version: 1, owner: "owner-1", operationId, actionId }));
    const done = status === "completed";
    h.actions.set(actionId, { id: actionId, status, result: done ? "{}" : null, error_code: null, source: done ? { provider: "p", model: "m" } : null });
  };

  it("are read back for every project at start, without a capture, and one still running is read again until it has settled", async () => {
    vi.useFakeTimers();
    try {
      const h = cloudHarness({});
      keep(h, JSON.stringify(["launcher-draft", "c1"]), "a1", "completed");
      keep(h, JSON.stringify(["session-ctx", "c2"]), "a2", "running");
      keep(h, JSON.stringify(["regenerate", "n1", 0]), "a3", "completed");
      h.controller.mount();
      h.controller.setOwner("owner-1");
      await vi.waitFor(() => expect(h.controller.getSnapshot().recoveredResults.map((r) => [r.projectId, r.batch.cloudAction?.id])).toEqual([["launcher-draft", "a1"]]));
      expect(h.calls.filter(([c]) => c === "cloud_action_get").map(([, a]) => a.id)).toEqual(["a1", "a2"]);

      Object.assign(h.actions.get("a2")!, { status: "completed", result: "{}", source: { provider: "p", model: "m" } });
      await vi.advanceTimersByTimeAsync(1000);
      await vi.waitFor(() => expect(h.controller.getSnapshot().recoveredResults.map((r) => r.projectId)).toEqual(["launcher-draft", "session-ctx"]));
      // Settled ones are not read again, and filing each once ends the reading.
      h.controller.acknowledgeCloudResult("a1");
      h.controller.acknowledgeCloudResult("a2");
      await vi.advanceTimersByTimeAsync(60_000);
      expect(h.calls.filter(([c]) => c === "cloud_action_get").map(([, a]) => a.id)).toEqual(["a1", "a2", "a2"]);
      expect([...h.storage.items.keys()].filter((key) => !key.includes("regenerate"))).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("are read for the account that signs in, and not while nobody is", async () => {
    const h = cloudHarness({});
    keep(h, JSON.stringify(["p1", "c1"]), "a1", "completed");
    h.controller.mount();
    await vi.waitFor(() => expect(h.controller.getSnapshot().configurationLoaded).toBe(true));
    expect(h.calls.some(([c]) => c === "cloud_action_get")).toBe(false);
    h.controller.setOwner("owner-1");
    await vi.waitFor(() => expect(h.controller.getSnapshot().recoveredResults).toHaveLength(1));
  });
});

describe("committing a cloud answer", () => {
  const batch: CaptureResult = { ...answer, cloudAction: { id: "action-1", owner: "me" } };
  const note = (extra: Partial<StoredSession> = {}): StoredSession =>
    ({ id: "n1", title: "N", text: "", updatedAt: "2026-01-01T00:00:00.000Z", contextId: "p1", readOnly: false, ...extra }) as StoredSession;

  it("makes a note named after the action, owned by its account", () => {
    const plan = planCaptureCommit(batch, "text", undefined, "me", "p1", "2026-01-02T00:00:00.000Z", []);
    expect(plan.mutation).toMatchObject({ type: "createSession", session: { id: "action-1", contextId: "p1", cloudActionIds: ["action-1"], ownerUserId: "me" } });
    expect(plan.acknowledge).toBe("action-1");
  });

  it("appends to the target note and records the action there", () => {
    const plan = planCaptureCommit(batch, "text", note({ cloudActionIds: ["old"] }), "me", "p1", "2026-01-02T00:00:00.000Z", []);
    expect(plan.mutation).toMatchObject({ type: "updateSession", session: { id: "n1", cloudActionIds: ["old", "action-1"], ownerUserId: "me" } });
  });

  it("writes nothing for an action some note already holds, but still settles it", () => {
    const plan = planCaptureCommit(batch, "text", note(), "me", "p1", undefined, [note({ id: "other", cloudActionIds: ["action-1"] })]);
    expect(plan).toMatchObject({ mutation: null, acknowledge: "action-1" });
  });

  it("refuses to write into a note of another account and leaves the answer pending", () => {
    const plan = planCaptureCommit({ ...batch, cloudAction: { id: "action-1", owner: "someone" } }, "text", note({ ownerUserId: "me" }), "me", "p1", undefined, []);
    expect(plan).toMatchObject({ mutation: null, error: "ACCOUNT_CHANGED" });
    expect(plan.acknowledge).toBeUndefined();
  });
});
