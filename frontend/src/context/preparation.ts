// The capture flow prepares a project's AI context ahead of a capture. It registers its routines
// here; until it does, a context change prepares nothing.
export interface ContextPreparation {
  prepare(projectId: string): Promise<unknown>;
  schedule(projectId: string): void;
}

let preparation: ContextPreparation | null = null;

export function setContextPreparation(next: ContextPreparation | null): void {
  preparation = next;
}

export function prepareProjectContext(projectId: string): Promise<unknown> {
  return preparation ? preparation.prepare(projectId) : Promise.resolve(null);
}

export function schedulePrepareProjectContext(projectId: string): void {
  preparation?.schedule(projectId);
}
