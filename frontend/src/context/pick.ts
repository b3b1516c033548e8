// Choosing documents through the system's file dialog of the core, whose picked files are read
// back one at a time when their turn comes.
import { invokeCommand } from "../bridge/invoke";
import { pickedFileBytes, supportedExtensions, type ContextFile } from "./materials";

declare global {
  interface Window {
    // Set by a page test that drives the system dialog path without the desktop program.
    __tolvekNativeFilePicker?: boolean;
  }
}

// Inside the desktop program the core's dialog is used: it remembers the folder and filters by format.
export function usesNativeFilePicker(): boolean {
  return typeof window !== "undefined" && (window.__TOLVEK_IPC__ !== undefined || window.__tolvekNativeFilePicker === true);
}

export async function pickContextFiles(): Promise<ContextFile[]> {
  const picked = await invokeCommand("context_files_pick", { extensions: [...supportedExtensions] });
  return (Array.isArray(picked) ? picked : []).map((file) => ({
    name: file.name,
    size: file.size,
    read: async () => pickedFileBytes(await invokeCommand("context_file_read", { id: file.id })),
  }));
}

export function browserFile(file: File): ContextFile {
  return { name: file.name, size: file.size, read: async () => new Uint8Array(await file.arrayBuffer()) };
}
