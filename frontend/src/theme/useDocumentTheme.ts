// The theme the document is drawn in, as a React value that follows the document element's class.
import { createContext, useContext, useSyncExternalStore } from "react";
import type { EffectiveTheme } from "./theme";

function subscribeToThemeClass(onChange: () => void): () => void {
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  return () => observer.disconnect();
}

function documentTheme(): EffectiveTheme {
  return document.documentElement.classList.contains("dark") ? "dark" : "light";
}

// The theme a page rendered ahead of time is drawn in, where there is no document to read it from.
export const PrerenderedTheme = createContext<EffectiveTheme>("light");

export function useDocumentTheme(): EffectiveTheme {
  const prerendered = useContext(PrerenderedTheme);
  return useSyncExternalStore(subscribeToThemeClass, documentTheme, () => prerendered);
}
