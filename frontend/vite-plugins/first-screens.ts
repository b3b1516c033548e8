// The sign-in screen, rendered by the page's own components in every language and theme, as a module
// of the page (src/entry/first-screen.ts imports it and draws one). Being one of the build's
// scripts, it is admitted by the page's security policy as the others, and it is in before the
// page's entry runs, so that the screen can be drawn as the entry starts.
// Each screen is written as a tree of its elements and texts, which the page makes one by one, so
// that the page parses no markup from text.
import { Window } from "happy-dom";
import { createServer, type Plugin } from "vite";
import type { FirstScreenNode } from "../src/entry/first-screen";

export const firstScreenMarkupModule = "/src/entry/first-screen-markup.tsx";

// The module's name as the page imports it.
export const firstScreensModuleId = "virtual:tolvek-first-screens";
const resolvedId = `\0${firstScreensModuleId}`;
// Outside a build (the page's tests, the development server) there are no screens to draw.
const noScreens = "export default {};\n";

interface ParsedNode {
  nodeType: number;
  textContent: string | null;
  childNodes: Iterable<ParsedNode>;
  localName?: string;
  attributes?: Iterable<{ name: string; value: string }>;
}

function treeOf(node: ParsedNode): FirstScreenNode | null {
  if (node.nodeType === 3) return node.textContent ?? "";
  // Resource hints that React writes for the screen's images: the drawn screen loads its images
  // itself, once the window is shown.
  if (node.nodeType !== 1 || !node.localName || node.localName === "link") return null;
  const attributes = [...(node.attributes ?? [])].map(({ name, value }): [string, string] => [name, value]);
  const children = [...node.childNodes].map(treeOf).filter((child) => child !== null);
  return { tag: node.localName, attributes, children };
}

// The markup's elements and texts, comments and resource hints left out.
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

async function renderedScreensModule(root: string): Promise<string> {
  const server = await createServer({
    root,
    configFile: false,
    logLevel: "error",
    appType: "custom",
    server: { middlewareMode: true, hmr: false, ws: false, watch: null },
    optimizeDeps: { noDiscovery: true, include: [] },
    // The screens render the page's own components, which reach this module again.
    plugins: [{ name: "tolvek-no-first-screens", resolveId: (id) => (id === firstScreensModuleId ? resolvedId : undefined), load: (id) => (id === resolvedId ? noScreens : undefined) }],
  });
  try {
    const module = (await server.ssrLoadModule(firstScreenMarkupModule)) as {
      renderFirstScreens: () => Promise<Record<string, string>>;
    };
    return firstScreensModuleSource(await module.renderFirstScreens());
  } finally {
    await server.close();
  }
}

export function firstScreens(): Plugin {
  let root = process.cwd();
  let building = false;
  return {
    name: "tolvek-first-screens",
    configResolved(config) {
      root = config.root;
      building = config.command === "build" && !config.build.ssr;
    },
    resolveId(id) {
      return id === firstScreensModuleId ? resolvedId : undefined;
    },
    load(id) {
      if (id !== resolvedId) return undefined;
      return building ? renderedScreensModule(root) : noScreens;
    },
  };
}
