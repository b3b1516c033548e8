// The page's command map against the core's command table: every command the page may call is one
// the core registers, or a known gap; every command the core registers has its types here.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { commandNames, knownGaps } from "./commands";
import { invokeCommand } from "./invoke";

const repository = join(import.meta.dirname, "..", "..", "..");

// The names between `name = {` and the closing `};` of a C++ list of string literals.
function cppNameList(source: string, name: string): string[] {
  const start = source.indexOf(`${name} = {`);
  if (start < 0) throw new Error(`${name} not found in the core's command table test`);
  const end = source.indexOf("};", start);
  const body = source
    .slice(start, end)
    .split("\n")
    .map((line) => line.replace(/\/\/.*$/, ""))
    .join("\n");
  return [...body.matchAll(/"([a-z0-9_]+)"/g)].map((match) => match[1]);
}

// The core's test of its command table holds the registered names ("built_so_far", which it checks
// against the table itself) and every name the page may ever call ("all_commands").
const tableTest = readFileSync(join(repository, "tests", "app", "command_table_test.cpp"), "utf8");
const registered = new Set(cppNameList(tableTest, "built_so_far"));
const planned = new Set(cppNameList(tableTest, "all_commands[]"));

describe("the command map", () => {
  it("reads the core's lists", () => {
    expect(registered.size).toBeGreaterThan(50);
    expect(planned.size).toBeGreaterThanOrEqual(registered.size);
    for (const name of registered) expect(planned.has(name), name).toBe(true);
  });

  it("holds exactly the core's registered commands besides the known gaps", () => {
    const gaps = new Set(knownGaps);
    const mapped = commandNames.filter((name) => !gaps.has(name));
    const missingHere = [...registered].filter((name) => !commandNames.includes(name as never)).sort();
    const missingInCore = mapped.filter((name) => !registered.has(name)).sort();
    expect(missingHere, "commands the core registers that the map lacks").toEqual([]);
    expect(missingInCore, "commands the page may call that the core lacks and no known gap names").toEqual([]);
  });

  it("names each known gap once, as a command of the map the core does not register", () => {
    expect(new Set(knownGaps).size).toBe(knownGaps.length);
    const registeredGaps = knownGaps.filter((name) => registered.has(name));
    expect(registeredGaps, "known gaps the core now registers: remove them from the list").toEqual([]);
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
