// The workspace's first screen for somebody signed out, drawn before the page's script has loaded.
// The build renders the sign-in screen itself, in every language and theme (first-screen-markup.tsx),
// and writes each as a tree of its elements (vite-plugins/first-screens.ts). When the account's
// first answers say that the view will open on sign-in, the page makes that screen's elements over
// the page, so the window is presented with it while React, the translations and the view still
// load: as the script starts, on the answers the document carries, or else once the answers read
// ahead are in. The view's own sign-in screen then takes its place within a frame, with what was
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
import { languageOf, languageOfAnswers, readLanguageSetting, readSystemLocale } from "../i18n/language-choice";
import { resolveSupportedLanguage, type LanguageCode } from "../i18n/languages";
import { effectiveTheme, initTheme, seedTheme, type EffectiveTheme } from "../theme/theme";
import builtScreens from "virtual:tolvek-first-screens";
import type { EarlyAnswers } from "./early-answers";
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

// The drawn screen's images and their addresses, set once the window is shown: decoding the art
// (1024×1536) in the window's first paint held that paint back by some 20 ms.
let heldImages: [HTMLImageElement, string][] = [];

// No handler or style attribute is set: the page's policy admits neither, and the build's screens
// have none.
function build(node: FirstScreenNode, inSvg: boolean): Node {
  if (typeof node === "string") return document.createTextNode(node);
  const svg = inSvg || node.tag === "svg";
  const element = svg ? document.createElementNS(svgNamespace, node.tag) : document.createElement(node.tag);
  for (const [name, value] of node.attributes) {
    if (/^on/i.test(name) || name.toLowerCase() === "style") throw new Error(`A first screen may not set ${name}`);
    if (element instanceof HTMLImageElement && name === "src") heldImages.push([element, value]);
    else element.setAttribute(name, value);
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

const online = (): boolean => typeof navigator === "undefined" || navigator.onLine !== false;

// Whether this one answer, the others as for somebody signed out, still leads to sign-in.
const leadsToSignIn = (index: number, result: Settled): boolean =>
  opensOnSignIn({ ...signedOutAnswers, [firstAnswers[index][1]]: result });

// Decided on the answers the document read ahead, as long as they still stand: a change announced
// meanwhile drops them, and the view then asks again and decides itself. Each answer leads to
// sign-in or elsewhere on its own, so the first that leads elsewhere decides at once: somebody
// signed in is not kept waiting for the platform's answer.
function decide(): Promise<boolean> {
  const answers = firstAnswers.map(([command]) => peekReadAhead(command));
  if (!online() || answers.some((answer) => !answer)) return Promise.resolve(false);
  return new Promise((resolve) => {
    let left = answers.length;
    answers.forEach((answer, i) => {
      void settle(answer!).then((result) => {
        if (!leadsToSignIn(i, result)) resolve(false);
        else if (--left === 0) resolve(firstAnswers.every(([command], j) => peekReadAhead(command) === answers[j]));
      });
    });
  });
}

// The same decision on the answers the document carries: undefined when they do not decide it (one
// that is left out could still lead elsewhere).
function decideNow(early: EarlyAnswers): boolean | undefined {
  if (!online()) return false;
  const answers = firstAnswers.map(([command]) => early.get(command));
  if (answers.some((answer, i) => answer && !leadsToSignIn(i, answer))) return false;
  return answers.every((answer) => answer) ? true : undefined;
}

// The language the answers the document carries choose, as chosenLanguage does.
function earlyLanguage(early: EarlyAnswers): LanguageCode | undefined {
  const locale = early.get("plugin:os|locale");
  const settings = early.get("load_settings_state");
  return locale && settings ? languageOfAnswers(locale, settings) : undefined;
}

// Themes the document from the settings it carries, as the theme's set-up does once it has read
// them; false when it carries none.
export function themeFromEarlyAnswers(early: EarlyAnswers): boolean {
  const settings = early.get("load_settings_state");
  if (!settings) return false;
  seedTheme(settings.status === "fulfilled" ? (settings.value as Parameters<typeof seedTheme>[0]) : null);
  return true;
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

// False, and nothing drawn, for a screen that is not there or that sets what it may not.
function drawScreen(screens: FirstScreens, language: LanguageCode): boolean {
  const text = screens[firstScreenKey(language, effectiveTheme())];
  if (text === undefined) return false;
  const drawn = document.createElement("div");
  drawn.className = "first-screen";
  try {
    for (const node of JSON.parse(text) as FirstScreenNode[]) drawn.append(build(node, false));
  } catch {
    heldImages = [];
    return false;
  }
  holdPresses(drawn);
  document.documentElement.lang = language;
  document.body.append(drawn);
  holder = drawn;
  markStartup("first-screen");
  return true;
}

async function draw(screens: FirstScreens): Promise<boolean> {
  const [opens, language] = await Promise.all([decide(), chosenLanguage(), initTheme()]);
  return opens && !settled && drawScreen(screens, language);
}

// Draws the first screen at once when the answers the document carries decide it, the document
// already themed from them (themeFromEarlyAnswers): whether it was drawn, or undefined when they do
// not decide it and the page is to ask (drawFirstScreen). Drawn before the page's first paint, the
// screen is that paint.
export function drawFirstScreenNow(early: EarlyAnswers, screens: FirstScreens = builtScreens): boolean | undefined {
  const opens = decideNow(early);
  if (opens === undefined) return undefined;
  const language = opens ? earlyLanguage(early) : undefined;
  if (opens && !language) return undefined;
  settled = true;
  return opens && drawScreen(screens, language!);
}

// Draws the first screen when the view will open on sign-in, on the answers read ahead; resolves
// with whether it did, within the deadline. A screen decided later is not drawn.
export async function drawFirstScreen(screens: FirstScreens = builtScreens): Promise<boolean> {
  const drawn = await within(draw(screens), firstScreenDeadlineMs, false);
  settled = true;
  return drawn;
}

// Loads the drawn screen's images: called once the window has been shown.
export function loadFirstScreenImages(): void {
  for (const [image, source] of heldImages.splice(0)) image.src = source;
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
  heldImages = [];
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
  heldImages = [];
  settled = false;
  pressed = null;
}
