// Every window shows the same document; the `view` query parameter chooses what it renders.
export type ViewName = "main" | "settings" | "about";

export function chooseView(search: string): ViewName {
  const value = new URLSearchParams(search).get("view");
  return value === "settings" || value === "about" ? value : "main";
}
