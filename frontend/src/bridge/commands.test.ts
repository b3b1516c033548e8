// The page's command map against the core's command table, as the build writes it from the core's
// declarations: every command the page may call is one the core registers, and every command the
// core registers is typed here once.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { commandNames, registeredCommands } from "./commands";
import { declaredCommandNames } from "../records/contract.generated";
import { invokeCommand } from "./invoke";

const repository = join(import.meta.dirname, "..", "..", "..");
const registered = new Set<string>(Object.keys(registeredCommands));

describe("the command map", () => {
  it("holds exactly the core's registered commands", () => {
    const missingHere = [...registered].filter((name) => !commandNames.includes(name as never)).sort();
    const missingInCore = commandNames.filter((name) => !registered.has(name)).sort();
    expect(missingHere, "commands the core registers that the map lacks").toEqual([]);
    expect(missingInCore, "commands the page may call that the core lacks").toEqual([]);
  });

  it("types each command once", () => {
    expect(new Set<string>(declaredCommandNames).size).toBe(declaredCommandNames.length);
  });

  it("is the only way the page reaches the core's commands", () => {
    // Direct bridge calls are for framework services ("plugin:…") only; controllers call through the
    // typed invoker they are given (`deps.invoke`).
    const direct: string[] = [];
    const scan = (dir: string) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) scan(path);
        else if (/\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) {
          const source = readFileSync(path, "utf8");
          for (const match of source.matchAll(/(deps\s*)?\.invoke(?:<[^>]*>)?\(\s*["'`]([^"'`]+)/g))
            if (!match[1] && !match[2].startsWith("plugin:")) direct.push(`${path.slice(repository.length + 1)}: ${match[2]}`);
        }
      }
    };
    scan(join(import.meta.dirname, ".."));
    expect(direct).toEqual([]);
  });
});

// Checked by the type check of the build, never run: each line must fail to type-check.
export function misuseDoesNotTypeCheck(): void {
  // @ts-expect-error a misspelt command
  void invokeCommand("app_statuss");
  // @ts-expect-error a missing argument
  void invokeCommand("set_launch_at_login");
  // @ts-expect-error an argument of the wrong type
  void invokeCommand("set_launch_at_login", { enabled: "yes" });
  // @ts-expect-error an argument the command does not take
  void invokeCommand("quit_app", { now: true });
  // @ts-expect-error the answer's type is the command's
  void invokeCommand("toggle_workspace_pin").then((pinned: string) => pinned);
}
