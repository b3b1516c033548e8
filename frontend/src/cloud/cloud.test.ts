import { afterEach, describe, expect, it } from "vitest";
import { commandInvoker } from "../test/fake-bridge";
import { CloudOperation, cloudOperationPrefix, type CloudDeps } from "./actions";
import { registerAccountDialog, requireSignedInAccount, setSignInGateInvokeForTests, type SignInDialogControls } from "./sign-in-gate";
import { captureIdOf, snapshotFailure } from "../capture/cloud-route";

class MemoryStorage {
  private items = new Map<string, string>();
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
  keys() {
    return [...this.items.keys()];
  }
}

function deps(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const reports: unknown[][] = [];
  const warnings: string[] = [];
  let next = 0;
  const value: CloudDeps = {
    invoke: commandInvoker(async (command, args) => {
      calls.push({ command, args: args ?? {} });
      return await answers[command](args ?? {});
    }),
    createChannel: (onmessage) => ({ id: 1, onmessage }),
    report: (...args) => reports.push(args),
    uuid: () => `action-${++next}`,
    warn: (message) => warnings.push(message),
  };
  return { value, calls, reports, warnings };
}

const snapshot = (id: string, status = "completed", extra: Record<string, unknown> = {}) => ({ id, status, result: { status: "ok" }, error_code: null, source: null, ...extra });

describe("cloud operations", () => {
  it("writes the record before the start is sent and keeps it until the answer is acknowledged", async () => {
    const storage = new MemoryStorage();
    let seen: string[] = [];
    const d = deps({
      cloud_action_start: (args) => {
        seen = storage.keys();
        return snapshot((args.request as { id: string }).id);
      },
    });
    const op = new CloudOperation(storage, "owner", '["p","c"]', d.value);
    const result = await op.start({ kind: "screen", session_id: null, text: "T" }, () => undefined);
    expect(seen).toEqual([`${cloudOperationPrefix}["owner","[\\"p\\",\\"c\\"]"]`]);
    expect(d.calls[0].args).toMatchObject({ owner: "owner", request: { id: "action-1", kind: "screen", session_id: null, text: "T" } });
    expect(d.reports).toEqual([["action-1", null, "completed"]]);
    expect(op.pending()?.actionId).toBe("action-1");
    expect(() => op.acknowledge({ id: "action-1", status: "running" })).toThrow();
    expect(() => op.acknowledge({ id: "other", status: "completed" })).toThrow();
    expect(op.pending()).not.toBeNull();
    op.acknowledge(result);
    expect(op.pending()).toBeNull();
    await expect(op.recover()).rejects.toBe("NO_PENDING_CLOUD_OPERATION");
  });

  it("reads the recorded action instead of starting a second one", async () => {
    const storage = new MemoryStorage();
    const d = deps({ cloud_action_start: () => Promise.reject("NETWORK_UNAVAILABLE"), cloud_action_get: (args) => snapshot(String(args.id), "running") });
    const op = new CloudOperation(storage, "owner", "op", d.value);
    await expect(op.start({ kind: "screen", session_id: null, text: "T" }, () => undefined)).rejects.toBe("NETWORK_UNAVAILABLE");
    const again = await op.start({ kind: "screen", session_id: null, text: "T" }, () => undefined);
    expect(again.id).toBe("action-1");
    expect(d.calls.map((c) => c.command)).toEqual(["cloud_action_start", "cloud_action_get"]);
    expect((await op.recover()).status).toBe("running");
  });

  it("drops the record of a start the platform refused, and keeps it for a start error that may have run", async () => {
    const storage = new MemoryStorage();
    const refused = deps({ cloud_action_start: () => Promise.reject({ code: "ACTION_QUEUE_FULL", rejected: true }) });
    const op = new CloudOperation(storage, "owner", "op", refused.value);
    await expect(op.start({ kind: "screen", session_id: null, text: "T" }, () => undefined)).rejects.toBe("ACTION_QUEUE_FULL");
    expect(op.pending()).toBeNull();
    const unsure = deps({ cloud_action_start: () => Promise.reject({ code: "INVALID_PLATFORM_STREAM", rejected: false }) });
    const op2 = new CloudOperation(storage, "owner", "op", unsure.value);
    await expect(op2.start({ kind: "screen", session_id: null, text: "T" }, () => undefined)).rejects.toBe("INVALID_PLATFORM_STREAM");
    expect(op2.pending()).not.toBeNull();
  });

  it("lists only the owner's valid records and removes damaged entries on the way", () => {
    const storage = new MemoryStorage();
    const put = (owner: string, id: string, value: unknown) => storage.setItem(cloudOperationPrefix + JSON.stringify([owner, id]), typeof value === "string" ? value : JSON.stringify(value));
    put("me", "a", { version: 1, owner: "me", operationId: "a", actionId: "x" });
    put("me", "b", "not json");
    put("me", "c", { version: 2, owner: "me", operationId: "c", actionId: "x" });
    put("me", "d", { version: 1, owner: "you", operationId: "d", actionId: "x" });
    put("me", "e", { version: 1, owner: "me", operationId: "e", actionId: "" });
    put("you", "f", { version: 1, owner: "you", operationId: "f", actionId: "y" });
    storage.setItem(`${cloudOperationPrefix}["only one"]`, "{}");
    storage.setItem("tolvek.session-context.v1", "keep");
    const d = deps({});
    expect(CloudOperation.pendingIds(storage, "me", d.value)).toEqual(["a"]);
    expect(storage.keys().sort()).toEqual(
      [cloudOperationPrefix + JSON.stringify(["me", "a"]), cloudOperationPrefix + JSON.stringify(["you", "f"]), "tolvek.session-context.v1"].sort(),
    );
    expect(d.warnings.filter((w) => w === "Discarding a damaged cloud operation record")).toHaveLength(5);
  });
});

describe("the platform route's reading of snapshots", () => {
  it.each([
    [{ status: "failed", error_code: "RATE_LIMITED" }, "RATE_LIMITED"],
    [{ status: "running", error_code: null }, "CLOUD_ACTION_PENDING"],
    [{ status: "cancelled", error_code: null }, "ACTION_CANCELLED"],
    // A failure without a code is a failure, not a cancellation.
    [{ status: "failed", error_code: null }, "INVALID_AI_RESULT"],
    [{ status: "interrupted", error_code: null }, "INVALID_AI_RESULT"],
    [{ status: "completed", error_code: null, result: null }, "INVALID_AI_RESULT"],
  ])("%o fails with %s", (fields, code) => {
    expect(snapshotFailure({ id: "a", result: null, source: null, ...fields })).toBe(code);
  });

  it("takes only capture operations of the project", () => {
    expect(captureIdOf('["p","c"]', "p")).toBe("c");
    expect(captureIdOf('["q","c"]', "p")).toBeNull();
    expect(captureIdOf('["regenerate","n",0]', "regenerate")).toBeNull();
    expect(captureIdOf("nonsense", "p")).toBeNull();
  });
});

describe("the sign-in gate", () => {
  afterEach(() => setSignInGateInvokeForTests(null));

  it("opens one dialog for concurrent callers; dismissing it fails both, aborting fails only that caller", async () => {
    setSignInGateInvokeForTests(async () => Promise.reject("AUTH_REQUIRED"));
    const opened: SignInDialogControls[] = [];
    const unregister = registerAccountDialog((controls) => opened.push(controls));
    const abort = new AbortController();
    const first = requireSignedInAccount(undefined, "session");
    const second = requireSignedInAccount(abort.signal, "profile");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(opened).toHaveLength(1);
    abort.abort();
    await expect(second).rejects.toBe("LOGIN_CANCELLED");
    const third = requireSignedInAccount();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(opened).toHaveLength(1);
    opened[0].complete("user-1");
    await expect(first).resolves.toBe("user-1");
    await expect(third).resolves.toBe("user-1");
    const fourth = requireSignedInAccount();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(opened).toHaveLength(2);
    opened[1].cancel();
    await expect(fourth).rejects.toBe("LOGIN_CANCELLED");
    expect(() => registerAccountDialog(() => undefined)).toThrow();
    unregister();
  });

  it("answers the signed-in user at once, passes other failures on, and needs a dialog when signed out", async () => {
    setSignInGateInvokeForTests(commandInvoker((command) => (command === "account_me" ? { profile: { user_id: "me" } } : "session-me")));
    await expect(requireSignedInAccount()).resolves.toBe("me");
    await expect(requireSignedInAccount(undefined, "session")).resolves.toBe("session-me");
    const aborted = new AbortController();
    aborted.abort();
    await expect(requireSignedInAccount(aborted.signal)).rejects.toBe("LOGIN_CANCELLED");
    setSignInGateInvokeForTests(async () => Promise.reject("NETWORK_UNAVAILABLE"));
    await expect(requireSignedInAccount()).rejects.toBe("NETWORK_UNAVAILABLE");
    setSignInGateInvokeForTests(async () => Promise.reject("AUTH_REQUIRED"));
    await expect(requireSignedInAccount()).rejects.toBe("ACCOUNT_UI_UNAVAILABLE");
  });

  it("cancels a waiting request when the dialog goes away", async () => {
    setSignInGateInvokeForTests(async () => Promise.reject("AUTH_REQUIRED"));
    const unregister = registerAccountDialog(() => undefined);
    const waiting = requireSignedInAccount();
    await new Promise((resolve) => setTimeout(resolve, 0));
    unregister();
    await expect(waiting).rejects.toBe("LOGIN_CANCELLED");
  });
});
