// Looks keys up in a text catalogue and fills its {{name}} placeholders, as a window's translate
// function does. A key the catalogue lacks is answered with the key itself, or refused.
export function catalogueTranslator(catalogue: Record<string, unknown>, missing: "key" | "throw" = "key") {
  return (key: string, values: Record<string, unknown> = {}): string => {
    const text = key.split(".").reduce<unknown>((node, part) => (node as Record<string, unknown> | undefined)?.[part], catalogue);
    if (typeof text !== "string") {
      if (missing === "throw") throw new Error(`missing key ${key}`);
      return key;
    }
    return text.replace(/\{\{(\w+)\}\}/g, (_m, name: string) => String(values[name]));
  };
}
