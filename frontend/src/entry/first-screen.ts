// The workspace's first screen for somebody signed out, drawn before the page's script has loaded.
// The build renders the sign-in screen itself, in every language and theme (first-screen-markup.tsx),
// and writes each as a tree of its elements (vite-plugins/first-screens.ts). Once the account's
// answers read ahead say that the view will open on sign-in, the page makes that screen's elements
// over the page, so the window is presented with it while React, the translations and the view
// still load. The view's own sign-in screen then takes its place within a frame, with what was
// typed meanwhile and the focus where it was.
//
// The drawn screen does nothing of its own and submits nothing: the last press of one of its
// controls (a click, or Enter in a field) is carried out on the view's own screen once that has
// taken its place. The two are made by the same components in the same state, so a control is
// found there at the same place among its parents' children.
import "../account/account.css";
import { isAccountRecord } from "../account/model";
import { errorCodeHandling, errorIs } from "../bridge/error-codes";
import { markStartup } from "../bridge/present";
import { languageOf, readLanguageSetting, readSystemLocale } from "../i18n/language-choice";
import { resolveSupportedLanguage, type LanguageCode } from "../i18n/languages";
import { effectiveTheme, initTheme, type EffectiveTheme } from "../theme/theme";
import { peekReadAhead } from "./read-ahead";
import { errorText } from "../bridge/errors";

// A node of the drawn screen as the build writes it: a text, or an element with its attributes and
// children. The page makes each element itself: no markup is parsed from text.
export type FirstScreenNode = string | { tag: string; attributes: [string, string][]; children: FirstScreenNode[] };

// The sign-in screen by language and theme (keys as `firstScreenKey` makes them), each its nodes as
// JSON text.
export type FirstScreens = Readonly<Record<string, string>>;

export function firstScreenKey(language: LanguageCode, theme: EffectiveTheme): string {
  return `${language}.${theme}`;
}

// The module the build writes beside the page's own scripts, with every language's and theme's.
export const firstScreensModuleName = "first-screens.js";

const builtScreens = (): Promise<FirstScreens> =>
  import(/* @vite-ignore */ `./${firstScreensModuleName}`).then((module: { default: FirstScreens }) => module.default);

// A decision that takes longer than this (an account read that goes to the network) is left to the
// view: the window is not held back for it.
export const firstScreenDeadlineMs = 200;

type Settled = PromiseSettledResult<unknown>;

export interface FirstAnswers {
  online: boolean;
  cached: Settled;
  me: Settled;
  loginStatus: Settled;
  deletion: Settled;
}

// Whether the account's first answers lead the view to its sign-in screen, as the account
// controller and the root read them: nobody cached or signed in, no browser sign-in pending and no
// account deletion recorded; nor an answer that leads elsewhere (an update required) or to a further
// question (offline, whether this device keeps somebody's history). An error the screen shows, such
// as a platform that cannot be reached, is added by the view's own screen.
export function opensOnSignIn(answers: FirstAnswers): boolean {
  if (!answers.online) return false;
  if (answers.cached.status === "fulfilled" && isAccountRecord(answers.cached.value)) return false;
  if (answers.me.status !== "rejected") return false;
  const failure = errorText(answers.me.reason);
  if (errorIs(failure, "NETWORK_UNAVAILABLE") || errorIs(failure, "CLIENT_UPDATE_REQUIRED")) return false;
  if (answers.loginStatus.status === "fulfilled") {
    const expiry = answers.loginStatus.value;
    if (typeof expiry === "number" && Number.isFinite(expiry)) return false;
  }
  if (answers.deletion.status === "rejected") return errorCodeHandling(answers.deletion.reason)?.noPendingDeletion === true;
  const status = answers.deletion.value;
  return !(status && typeof status === "object");
}

const svgNamespace = "http://www.w3.org/2000/svg";

// No handler or style attribute is set: the page's policy admits neither, and the build's screens
// have none.
function build(node: FirstScreenNode, inSvg: boolean): Node {
  if (typeof node === "string") return document.createTextNode(node);
  const svg = inSvg || node.tag === "svg";
  const element = svg ? document.createElementNS(svgNamespace, node.tag) : document.createElement(node.tag);
  for (const [name, value] of node.attributes) {
    if (/^on/i.test(name) || name.toLowerCase() === "style") throw new Error(`A first screen may not set ${name}`);
    element.setAttribute(name, value);
  }
  for (const child of node.children) element.append(build(child, svg));
  return element;
}

let holder: HTMLElement | null = null;
let settled = false;
// The press the view's screen is to carry out: on the control, or the form, at this place.
let pressed: { path: number[]; act: "click" | "submit" } | null = null;

// The place of `node` under `root`: each ancestor's index among its parent's element children.
function pathOf(node: Element, root: Element): number[] | null {
  const path: number[] = [];
  for (let at: Element = node; at !== root; ) {
    const parent: Element | null = at.parentElement;
    if (!parent) return null;
    path.unshift(Array.prototype.indexOf.call(parent.children, at));
    at = parent;
  }
  return path;
}

function atPath(root: Element, path: readonly number[]): Element | null {
  let at: Element | null = root;
  for (const index of path) at = at?.children.item(index) ?? null;
  return at;
}

function drawnScreen(): Element | null {
  return holder?.querySelector("main") ?? null;
}

function remember(event: Event, control: Element | null, act: "click" | "submit"): void {
  const screen = drawnScreen();
  const path = control && screen && screen.contains(control) ? pathOf(control, screen) : null;
  if (!path) return;
  event.preventDefault();
  pressed = { path, act };
}

function holdPresses(drawn: HTMLElement): void {
  drawn.addEventListener("submit", (event) => event.preventDefault());
  drawn.addEventListener("click", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    remember(event, target?.closest("button, a[href]") ?? null, "click");
  });
  drawn.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || !(event.target instanceof HTMLInputElement)) return;
    remember(event, event.target.form, "submit");
  });
}

// The commands whose answers decide, and the answer each gives.
const firstAnswers = [
  ["account_cached", "cached"],
  ["account_me", "me"],
  ["account_login_status", "loginStatus"],
  ["account_deletion_status", "deletion"],
] as const;

const settle = (answer: Promise<unknown>): Promise<Settled> =>
  answer.then(
    (value) => ({ status: "fulfilled", value }),
    (reason: unknown) => ({ status: "rejected", reason }),
  );

// The answers of somebody signed out, against which each answer is judged on its own.
const signedOutAnswers: FirstAnswers = {
  online: true,
  cached: { status: "fulfilled", value: null },
  me: { status: "rejected", reason: "AUTH_REQUIRED" },
  loginStatus: { status: "fulfilled", value: null },
  deletion: { status: "fulfilled", value: null },
};

// Decided on the answers the document read ahead, as long as they still stand: a change announced
// meanwhile drops them, and the view then asks again and decides itself. Each answer leads to
// sign-in or elsewhere on its own, so the first that leads elsewhere decides at once: somebody
// signed in is not kept waiting for the platform's answer.
function decide(): Promise<boolean> {
  const online = typeof navigator === "undefined" || navigator.onLine !== false;
  const answers = firstAnswers.map(([command]) => peekReadAhead(command));
  if (!online || answers.some((answer) => !answer)) return Promise.resolve(false);
  return new Promise((resolve) => {
    let left = answers.length;
    answers.forEach((answer, i) => {
      void settle(answer!).then((result) => {
        if (!opensOnSignIn({ ...signedOutAnswers, [firstAnswers[i][1]]: result })) resolve(false);
        else if (--left === 0) resolve(firstAnswers.every(([command], j) => peekReadAhead(command) === answers[j]));
      });
    });
  });
}

async function chosenLanguage(): Promise<LanguageCode> {
  const [locale, setting] = await Promise.all([readSystemLocale(), readLanguageSetting()]);
  return languageOf(setting, resolveSupportedLanguage(locale));
}

function within<T>(work: Promise<T>, ms: number, otherwise: T): Promise<T> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(otherwise), ms);
    void work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      () => {
        clearTimeout(timer);
        resolve(otherwise);
      },
    );
  });
}

async function draw(loadScreens: () => Promise<FirstScreens>): Promise<boolean> {
  // Loaded beside the account's answers rather than after them, though unused when they lead
  // elsewhere: waiting for them first held the screen back by the module's load.
  const screens = loadScreens();
  screens.catch(() => undefined);
  const [opens, language] = await Promise.all([decide(), chosenLanguage(), initTheme()]);
  if (!opens || settled) return false;
  const text = (await screens)[firstScreenKey(language, effectiveTheme())];
  if (text === undefined || settled) return false;
  const nodes = JSON.parse(text) as FirstScreenNode[];
  const drawn = document.createElement("div");
  drawn.className = "first-screen";
  for (const node of nodes) drawn.append(build(node, false));
  holdPresses(drawn);
  document.documentElement.lang = language;
  document.body.append(drawn);
  holder = drawn;
  markStartup("first-screen");
  return true;
}

// Draws the first screen when the view will open on sign-in; resolves with whether it did, within
// the deadline. A screen decided later is not drawn.
export async function drawFirstScreen(loadScreens: () => Promise<FirstScreens> = builtScreens): Promise<boolean> {
  const drawn = await within(draw(loadScreens), firstScreenDeadlineMs, false);
  settled = true;
  return drawn;
}

// A field's value as if typed there: a controlled field hears of it as of a person's input.
function enter(field: HTMLInputElement, value: string): void {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(field, value);
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

// Takes the drawn screen away, for good. Given the view's own screen, what was typed into the drawn
// one's fields is entered into the fields at the same places there, the focus moves to the same
// place, and the press the drawn screen held is carried out there, once the fields have their text.
export function releaseFirstScreen(ownScreen?: Element | null): void {
  settled = true;
  const screen = drawnScreen();
  const place = (node: Element | null) => (screen && node && screen.contains(node) ? pathOf(node, screen) : null);
  const typed = screen
    ? [...screen.querySelectorAll("input")].filter((field) => field.value !== "").map((field) => ({ path: place(field), value: field.value }))
    : [];
  const focus = place(document.activeElement);
  const press = pressed;
  pressed = null;
  holder?.remove();
  holder = null;
  if (!ownScreen) return;
  for (const { path, value } of typed) {
    const field = path && atPath(ownScreen, path);
    if (field instanceof HTMLInputElement && field.value !== value) enter(field, value);
  }
  const target = focus && atPath(ownScreen, focus);
  if (target instanceof HTMLElement) target.focus();
  if (!press) return;
  const control = atPath(ownScreen, press.path);
  // After the view has rendered what the fields now hold, as a press of the person's own.
  setTimeout(() => {
    if (press.act === "submit" && control instanceof HTMLFormElement) control.requestSubmit();
    else if (press.act === "click" && control instanceof HTMLElement) control.click();
  }, 0);
}

export function resetFirstScreenForTests(): void {
  holder?.remove();
  holder = null;
  settled = false;
  pressed = null;
}
