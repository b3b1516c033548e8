// Writes the sign-in screen, rendered by the page's own components in every language and theme, into
// one small script module beside the page's scripts (src/entry/first-screen.ts loads it and draws
// one). Being a script of the build, it is admitted by the page's security policy as the others.
// Each screen is written as a tree of its elements and texts, which the page makes one by one, so
// that the page parses no markup from text.
import { Window } from "happy-dom";
import { createServer, type Plugin } from "vite";
import type { FirstScreenNode } from "../src/entry/first-screen";

export const firstScreenMarkupModule = "/src/entry/first-screen-markup.tsx";

// Where the page looks for it (beside its entry script), as src/entry/first-screen.ts names it.
export const firstScreensFile = "assets/first-screens.js";

interface ParsedNode {
  nodeType: number;
  textContent: string | null;
  childNodes: Iterable<ParsedNode>;
  localName?: string;
  attributes?: Iterable<{ name: string; value: string }>;
}

function treeOf(node: ParsedNode): FirstScreenNode | null {
  if (node.nodeType === 3) return node.textContent ?? "";
  if (node.nodeType !== 1 || !node.localName) return null;
  const attributes = [...(node.attributes ?? [])].map(({ name, value }): [string, string] => [name, value]);
  const children = [...node.childNodes].map(treeOf).filter((child) => child !== null);
  return { tag: node.localName, attributes, children };
}

// The markup's elements and texts, comments left out.
export function firstScreenTree(markup: string): FirstScreenNode[] {
  const window = new Window();
  try {
    const parsed = new window.DOMParser().parseFromString(`<!doctype html><body>${markup}</body>`, "text/html");
    return [...(parsed.body.childNodes as unknown as Iterable<ParsedNode>)].map(treeOf).filter((node) => node !== null);
  } finally {
    void window.happyDOM.close();
  }
}

// Each screen's tree as JSON text: the page parses only the one it draws, and a string costs the
// script's parser next to nothing where the same trees written as literals cost milliseconds.
export function firstScreensModuleSource(screens: Readonly<Record<string, string>>): string {
  const trees = Object.fromEntries(Object.entries(screens).map(([key, markup]) => [key, JSON.stringify(firstScreenTree(markup))]));
  return `export default ${JSON.stringify(trees)};\n`;
}

export function firstScreens(): Plugin {
  let root = process.cwd();
  return {
    name: "tolvek-first-screens",
    apply: "build",
    configResolved(config) {
      root = config.root;
    },
    async generateBundle() {
      const server = await createServer({
        root,
        configFile: false,
        logLevel: "error",
        appType: "custom",
        server: { middlewareMode: true, hmr: false, ws: false, watch: null },
        optimizeDeps: { noDiscovery: true, include: [] },
      });
      try {
        const module = (await server.ssrLoadModule(firstScreenMarkupModule)) as {
          renderFirstScreens: () => Promise<Record<string, string>>;
        };
        const screens = await module.renderFirstScreens();
        this.emitFile({ type: "asset", fileName: firstScreensFile, source: firstScreensModuleSource(screens) });
      } finally {
        await server.close();
      }
    },
  };
}
