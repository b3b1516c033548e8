import { describe, expect, it } from "vitest";
import { chooseView } from "./view";

describe("chooseView", () => {
  it.each([
    ["", "main"],
    ["?view=settings", "settings"],
    ["?view=settings&tab=account", "settings"],
    ["?view=about", "about"],
    ["?view=", "main"],
    ["?view=Settings", "main"],
    ["?view=ABOUT", "main"],
    ["?view=workspace", "main"],
    ["?tab=about", "main"],
  ])("%s chooses %s", (search, expected) => {
    expect(chooseView(search)).toBe(expected);
  });
});
