// The core's commands as the page knows them: each name with what it takes and what it answers.
// invokeCommand accepts only these names, with these arguments, and answers with these types, so a
// misspelt command or a wrong argument fails to type-check. Every command the core registers is
// declared there with its types, and the build writes them into records/contract.generated.ts.
import type { InvokeOptions } from "./api";
import { declaredCommandNames, registeredCommands, type DeclaredCommands } from "../records/contract.generated";

// What a command takes and answers; the value carries nothing, the types are the point.
export interface Command<Args, Answer> {
  readonly args: Args;
  readonly answer: Answer;
}

type DeclaredCommandMap = {
  [C in keyof DeclaredCommands]: Command<DeclaredCommands[C]["args"], DeclaredCommands[C]["answer"]>;
};

export type CoreCommands = DeclaredCommandMap;
export type CommandName = keyof CoreCommands;
export type CommandArgs<C extends CommandName> = CoreCommands[C]["args"];
export type CommandAnswer<C extends CommandName> = CoreCommands[C]["answer"];
// The arguments after the name: none for a command that takes none, else the command's, then the
// request options (headers of a raw-body command).
export type CommandParams<C extends CommandName> = [CommandArgs<C>] extends [void]
  ? [args?: undefined, options?: InvokeOptions]
  : [args: CommandArgs<C>, options?: InvokeOptions];

// A function that calls the core's commands the way invokeCommand does; controllers take one so that
// tests can hand them a fake.
export type CommandInvoker = <C extends CommandName>(name: C, ...params: CommandParams<C>) => Promise<CommandAnswer<C>>;

export const commandNames: readonly CommandName[] = declaredCommandNames;

// Every command the core registers, with how it runs (from the core's table).
export { registeredCommands };
