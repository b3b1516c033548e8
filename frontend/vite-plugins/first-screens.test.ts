import { runInNewContext } from "node:vm";
import { describe, expect, it } from "vitest";
import { firstScreensModuleSource, firstScreenTree } from "./first-screens";

describe("the first screens' module", () => {
  it("holds each screen as a tree of its elements and texts, attributes and escapes kept, comments and resource hints left out", () => {
    const markup = '<link rel="preload" as="image" href="/i.png"/><main class="a"><!-- x --><h1 id="t">Fish &amp; &quot;chips&quot; &lt;3</h1><input type="email" value="" disabled=""/><img src="/i.png" alt=""/></main>';
    expect(firstScreenTree(markup)).toEqual([
      {
        tag: "main",
        attributes: [["class", "a"]],
        children: [
          { tag: "h1", attributes: [["id", "t"]], children: ['Fish & "chips" <3'] },
          { tag: "input", attributes: [["type", "email"], ["value", ""], ["disabled", ""]], children: [] },
          { tag: "img", attributes: [["src", "/i.png"], ["alt", ""]], children: [] },
        ],
      },
    ]);
  });

  it("is a module whose default export is every screen's tree as JSON text by its key", () => {
    const source = firstScreensModuleSource({ "en.light": "<p>Hi</p>", "de.dark": "<p>Hallo</p>" });
    const context: { screens?: Record<string, string> } = {};
    runInNewContext(source.replace(/^export default /, "screens = "), context);
    expect(Object.keys(context.screens ?? {})).toEqual(["en.light", "de.dark"]);
    expect(JSON.parse(context.screens!["en.light"])).toEqual([{ tag: "p", attributes: [], children: ["Hi"] }]);
    expect(JSON.parse(context.screens!["de.dark"])).toEqual([{ tag: "p", attributes: [], children: ["Hallo"] }]);
  });
});
