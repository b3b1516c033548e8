// The named context presets: the list and its operations, one at a time.
import { useEffect, useRef, useState } from "react";
import type { CommandArgs } from "../bridge/commands";
import { invokeCommand } from "../bridge/invoke";
import type { ContextPresetSummary } from "../records/project-context";
import { errorText } from "../bridge/errors";

// The preset commands that answer the new list of presets.
type PresetListCommand = "context_preset_create_empty" | "context_preset_rename" | "context_preset_duplicate" | "context_preset_delete";

export type PresetOperationType = "create" | "rename" | "duplicate" | "delete";

export function useContextPresets() {
  const [presets, setPresets] = useState<ContextPresetSummary[]>([]);
  const [isLoaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [operation, setOperation] = useState<{ presetId: string | null; type: PresetOperationType } | null>(null);
  const current = useRef<ContextPresetSummary[]>([]);

  useEffect(() => {
    let live = true;
    invokeCommand("context_presets_list").then(
      (list) => {
        if (!live) return;
        current.current = list;
        setPresets(list);
        setLoaded(true);
      },
      (failure: unknown) => {
        if (!live) return;
        setError(errorText(failure));
        setLoaded(true);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const run = async <C extends PresetListCommand>(type: PresetOperationType, presetId: string | null, command: C, args: CommandArgs<C>) => {
    setError(null);
    setOperation({ presetId, type });
    try {
      const list = await invokeCommand<PresetListCommand>(command, args);
      current.current = list;
      setPresets(list);
      return list;
    } catch (failure) {
      setError(errorText(failure));
      throw failure;
    } finally {
      setOperation(null);
    }
  };

  const fail = (message: string): never => {
    setError(message);
    throw new Error(message);
  };

  return {
    presets,
    isLoaded,
    error,
    operation,
    async createEmptyPreset(name: string): Promise<ContextPresetSummary> {
      const wanted = name.trim();
      const list = await run("create", null, "context_preset_create_empty", { name: wanted });
      const found = list.find((p) => p.name.trim().toLowerCase() === wanted.toLowerCase());
      return found ?? fail("The saved context preset could not be found");
    },
    async renamePreset(presetId: string, name: string): Promise<void> {
      await run("rename", presetId, "context_preset_rename", { presetId, name: name.trim() });
    },
    async duplicatePreset(presetId: string, sourceContextId?: string): Promise<ContextPresetSummary> {
      const before = new Set(current.current.map((p) => p.id));
      const args: CommandArgs<"context_preset_duplicate"> = { presetId };
      if (sourceContextId) args.sourceContextId = sourceContextId;
      const list = await run("duplicate", presetId, "context_preset_duplicate", args);
      return list.find((p) => !before.has(p.id)) ?? fail("The duplicated context preset could not be found");
    },
    async deletePreset(presetId: string): Promise<void> {
      await run("delete", presetId, "context_preset_delete", { presetId });
    },
    clearError: () => setError(null),
  };
}

export type ContextPresetsHook = ReturnType<typeof useContextPresets>;
