// @vitest-environment happy-dom
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import i18next from "i18next";
import type { ReactNode } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { setBridge } from "../bridge/api";
import english from "../i18n/locales/en.json";
import { FakeBridge } from "../test/fake-bridge";
import { workspaceNotices } from "../workspace/notices";
import { flushProjectContext } from "./flush";
import type { ProjectContextStatus } from "../records/project-context";
import { useProjectContext } from "./useProjectContext";

const i18n = i18next.createInstance();
beforeAll(async () => {
  await i18n.init({ lng: "en", interpolation: { escapeValue: false }, resources: { en: { translation: english } } });
});
afterEach(() => cleanup());

const wrapper = ({ children }: { children: ReactNode }) => <I18nextProvider i18n={i18n}>{children}</I18nextProvider>;

function status(overrides: Partial<ProjectContextStatus> = {}): ProjectContextStatus {
  return {
    mode: "interview",
    customInstructions: "",
    job: { link: "", description: "", prepared: null },
    language: "auto",
    responseLength: "balanced",
    materials: [],
    maxMaterials: 5,
    maxMaterialBytes: 5_242_880,
    maxTotalMaterialBytes: 26_214_400,
    maxInstructionsChars: 5000,
    maxJobDescriptionChars: 10_000,
    presetId: null,
    presetModified: false,
    ...overrides,
  };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("the project context hook", () => {
  it("never shows the project it leaves under the next one's id, not even in the render that brings it", async () => {
    const stored: Record<string, ProjectContextStatus> = {
      p1: status({ customInstructions: "for p1", job: { link: "", description: "job of p1", prepared: null } }),
      p2: status({ customInstructions: "for p2" }),
    };
    setBridge(new FakeBridge({ project_context_status: (args) => stored[(args as { projectId: string }).projectId] }));
    const seen: { id: string; instructions: string; job: string; summary: string | null }[] = [];
    const { result, rerender } = renderHook(
      ({ id }) => {
        const context = useProjectContext(id);
        seen.push({ id, instructions: context.instructions, job: context.job.description, summary: context.summary?.customInstructions ?? null });
        return context;
      },
      { wrapper, initialProps: { id: "p1" } },
    );
    await waitFor(() => expect(result.current.summary?.customInstructions).toBe("for p1"));
    rerender({ id: "p2" });
    await waitFor(() => expect(result.current.summary?.customInstructions).toBe("for p2"));
    const p2 = seen.filter((render) => render.id === "p2");
    expect(p2.length).toBeGreaterThan(1);
    for (const render of p2) {
      expect(render.instructions).not.toBe("for p1");
      expect(render.job).not.toBe("job of p1");
      expect(render.summary).not.toBe("for p1");
    }
  });

  it("finishes a running save of the project it leaves before the next project of the same id loads", async () => {
    const stored = new Map<string, string>();
    const gate = deferred<void>();
    const bridge = new FakeBridge({
      project_context_status: (args) => status({ customInstructions: stored.get((args as { projectId: string }).projectId) ?? "" }),
      project_context_set_instructions: async (args) => {
        const { projectId, customInstructions } = args as { projectId: string; customInstructions: string };
        await gate.promise;
        stored.set(projectId, customInstructions);
        return status({ customInstructions });
      },
    });
    setBridge(bridge);
    const { result, rerender } = renderHook(({ id }) => useProjectContext(id), { wrapper, initialProps: { id: "p1" } });
    await waitFor(() => expect(result.current.summary).not.toBeNull());
    act(() => result.current.setInstructions("typed for p1"));
    rerender({ id: "p2" });
    await waitFor(() => expect(result.current.summary).not.toBeNull());
    expect(result.current.instructions).toBe("");
    // Back to p1 while its save still waits: the load waits for the save and shows what was typed.
    rerender({ id: "p1" });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(result.current.summary).toBeNull();
    gate.resolve();
    await waitFor(() => expect(result.current.instructions).toBe("typed for p1"));
    expect(stored.get("p1")).toBe("typed for p1");
    const order = bridge.commands().filter((c) => c !== "autopilot_status");
    expect(order.lastIndexOf("project_context_set_instructions")).toBeLessThan(order.lastIndexOf("project_context_status"));
  });

  it("reports a failed background save with a notice, and shows a shown project's failure as its error", async () => {
    const bridge = new FakeBridge({
      project_context_status: () => status(),
      project_context_set_instructions: () => {
        throw "Custom instructions are limited to 5000 characters";
      },
    });
    setBridge(bridge);
    const { result, rerender } = renderHook(({ id }) => useProjectContext(id), { wrapper, initialProps: { id: "p1" } });
    await waitFor(() => expect(result.current.summary).not.toBeNull());
    act(() => result.current.setInstructions("x".repeat(5001)));
    await act(async () => {
      await expect(result.current.flushChanges()).rejects.toBe("Custom instructions are limited to 5000 characters");
    });
    expect(result.current.error).toBe("Custom instructions are limited to 5000 characters");
    // The text stays as typed, and the next flush sends it again.
    expect(result.current.instructions).toHaveLength(5001);
    act(() => result.current.setInstructions("y".repeat(5001)));
    rerender({ id: "p2" });
    await waitFor(() => expect(workspaceNotices.snapshot()?.content).toEqual({
      type: "message",
      message: "Could not save session context changes: Custom instructions are limited to 5000 characters",
    }));
    expect(bridge.calls.filter((c) => c.command === "project_context_set_instructions").length).toBe(2);
  });

  it("sends edits of a project linked to a custom preset to the preset, and a drifted project saves into its preset", async () => {
    const bridge = new FakeBridge({
      project_context_status: () => status({ presetId: "preset-9" }),
      context_preset_set_mode: (args) => status({ mode: (args as { mode: "call" }).mode, presetId: "preset-9" }),
      context_preset_set_response_length: () => status({ responseLength: "concise", presetId: "preset-9", presetModified: true }),
      context_preset_save_current: () => status({ responseLength: "concise", presetId: "preset-9" }),
    });
    setBridge(bridge);
    const { result } = renderHook(() => useProjectContext("p1"), { wrapper });
    await waitFor(() => expect(result.current.summary).not.toBeNull());
    await act(() => result.current.setMode("call"));
    expect(bridge.calls.find((c) => c.command === "context_preset_set_mode")?.args).toEqual({ presetId: "preset-9", mode: "call" });
    expect(result.current.summary?.mode).toBe("call");
    // Choosing the value it already has sends nothing.
    await act(() => result.current.setMode("call"));
    expect(bridge.commands().filter((c) => c === "context_preset_set_mode")).toHaveLength(1);
    // An answer that shows the project drifted from its preset is saved into the preset at once.
    await act(() => result.current.setResponseLength("concise"));
    expect(bridge.calls.find((c) => c.command === "context_preset_save_current")?.args).toEqual({ sourceContextId: "p1" });
    expect(result.current.summary).toMatchObject({ responseLength: "concise", presetModified: false });
  });

  it("makes a capture wait for typed text through the shared flush", async () => {
    const saved: string[] = [];
    setBridge(
      new FakeBridge({
        project_context_status: () => status(),
        project_context_set_instructions: (args) => {
          saved.push((args as { customInstructions: string }).customInstructions);
          return status({ customInstructions: saved.at(-1) });
        },
      }),
    );
    const { result } = renderHook(() => useProjectContext("p7"), { wrapper });
    await waitFor(() => expect(result.current.summary).not.toBeNull());
    act(() => result.current.setInstructions("before the capture"));
    await act(() => flushProjectContext("p7"));
    expect(saved).toEqual(["before the capture"]);
    await act(() => flushProjectContext("p7"));
    expect(saved).toHaveLength(1);
  });
});
