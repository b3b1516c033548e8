// The capture flow prepares a project's AI context ahead of a capture. It registers its routines
// here; until it does, a context change prepares nothing.
export interface ContextPreparation {
  prepare(projectId: string): Promise<unknown>;
  schedule(projectId: string): void;
}

let preparation: ContextPreparation | null = null;

// With `previous`, clearing only happens while that one is still registered (an older window's hook
// that unmounts after a newer one registered leaves the newer one in place).
export function setContextPreparation(next: ContextPreparation | null, previous?: ContextPreparation): void {
  if (next === null && previous !== undefined && preparation !== previous) return;
  preparation = next;
}

export function prepareProjectContext(projectId: string): Promise<unknown> {
  return preparation ? preparation.prepare(projectId) : Promise.resolve(null);
}

export function schedulePrepareProjectContext(projectId: string): void {
  preparation?.schedule(projectId);
}
