// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../bridge/api";
import { resetThemeForTests } from "../theme/theme";
import { FakeBridge, type Handler } from "../test/fake-bridge";
import type { EarlyAnswers } from "./early-answers";
import {
  drawFirstScreen,
  drawFirstScreenNow,
  firstScreenDeadlineMs,
  loadFirstScreenImages,
  opensOnSignIn,
  releaseFirstScreen,
  resetFirstScreenForTests,
  themeFromEarlyAnswers,
  type FirstAnswers,
  type FirstScreenNode,
} from "./first-screen";
import { readAhead } from "./read-ahead";

const record = { profile: { user_id: "u-1", email: "ada@example.com" } };
const fulfilled = (value: unknown): PromiseSettledResult<unknown> => ({ status: "fulfilled", value });
const rejected = (reason: unknown): PromiseSettledResult<unknown> => ({ status: "rejected", reason });
const signedOut: FirstAnswers = {
  online: true,
  cached: fulfilled(null),
  me: rejected("AUTH_REQUIRED"),
  loginStatus: fulfilled(null),
  deletion: fulfilled(null),
};

describe("whether the workspace opens on sign-in", () => {
  it.each([
    { name: "nobody signed in", answers: {}, opens: true },
    { name: "a platform that is not configured (its error is the view's to add)", answers: { me: rejected("PLATFORM_NOT_CONFIGURED") }, opens: true },
    { name: "an error thrown as an Error", answers: { me: rejected(new Error("AUTH_REQUIRED")) }, opens: true },
    { name: "a login status that failed (an error line)", answers: { loginStatus: rejected("PLATFORM_UNAVAILABLE") }, opens: true },
    { name: "no deletion possible without a platform", answers: { deletion: rejected("PLATFORM_NOT_CONFIGURED") }, opens: true },
    { name: "a cached account", answers: { cached: fulfilled(record) }, opens: false },
    { name: "somebody signed in", answers: { me: fulfilled(record) }, opens: false },
    { name: "offline", answers: { online: false }, opens: false },
    { name: "a platform that cannot be reached (offline history)", answers: { me: rejected("NETWORK_UNAVAILABLE") }, opens: false },
    { name: "an update required", answers: { me: rejected("CLIENT_UPDATE_REQUIRED") }, opens: false },
    { name: "a browser sign-in pending", answers: { loginStatus: fulfilled(1_900_000_000) }, opens: false },
    { name: "a recorded deletion", answers: { deletion: fulfilled({ id: "d-1", phase: "auth", error_code: null }) }, opens: false },
    { name: "a deletion status that could not be read", answers: { deletion: rejected("PLATFORM_UNAVAILABLE") }, opens: false },
  ])("$name: $opens", ({ answers, opens }) => {
    expect(opensOnSignIn({ ...signedOut, ...answers })).toBe(opens);
  });
});

const element = (tag: string, attributes: [string, string][], ...children: FirstScreenNode[]): FirstScreenNode => ({ tag, attributes, children });
const markup: FirstScreenNode[] = [
  element(
    "main",
    [["class", "sign-in-screen"]],
    element("h1", [], "Willkommen"),
    element("svg", [["viewBox", "0 0 2 2"]], element("circle", [["r", "1"]])),
    element("form", [], element("input", [["type", "email"]]), element("button", [["type", "submit"]], "Code senden")),
  ),
];

function signedOutCore(overrides: Record<string, Handler> = {}): FakeBridge {
  return new FakeBridge({
    account_cached: () => null,
    account_me: () => Promise.reject("AUTH_REQUIRED"),
    account_login_status: () => null,
    account_deletion_status: () => null,
    load_settings_state: () => ({ application: { language: "auto", theme: "dark" } }),
    "plugin:os|locale": () => "de-AT",
    ...overrides,
  });
}

// The view's own screen, made as the view makes it: the same elements in the same places.
function ownScreen(): HTMLElement {
  const own = document.querySelector(".first-screen main")!.cloneNode(true) as HTMLElement;
  for (const field of own.querySelectorAll("input")) field.value = "";
  document.getElementById("root")!.replaceChildren(own);
  return own;
}

describe("the drawn first screen", () => {
  beforeEach(() => {
    resetFirstScreenForTests();
    resetThemeForTests();
    document.body.innerHTML = '<div id="root"></div>';
    document.documentElement.lang = "en";
  });
  afterEach(() => vi.useRealTimers());

  it("is drawn in the system's language and the chosen theme, and hands the typed address and the focus to the view's own screen", async () => {
    setBridge(signedOutCore());
    readAhead("main");
    const drawn = await drawFirstScreen({ "de.dark": JSON.stringify(markup), "de.light": JSON.stringify([element("p", [], "light")]) });
    expect(drawn).toBe(true);
    expect(document.documentElement.lang).toBe("de");
    expect(document.querySelector(".first-screen h1")?.textContent).toBe("Willkommen");
    expect(document.querySelector(".first-screen .sign-in-screen")).not.toBeNull();
    expect(document.querySelector(".first-screen circle")?.namespaceURI).toBe("http://www.w3.org/2000/svg");

    const field = document.querySelector<HTMLInputElement>('.first-screen input[type="email"]')!;
    field.value = "ada@exa";
    field.focus();
    const own = ownScreen();
    const ownField = own.querySelector("input")!;
    const heard: string[] = [];
    ownField.addEventListener("input", () => heard.push(ownField.value));
    releaseFirstScreen(own);
    expect(document.querySelector(".first-screen")).toBeNull();
    expect(heard).toEqual(["ada@exa"]);
    expect(document.activeElement).toBe(ownField);
  });

  it("submits nothing itself and carries its last press out on the view's own screen", async () => {
    setBridge(signedOutCore());
    readAhead("main");
    expect(await drawFirstScreen({ "de.dark": JSON.stringify(markup) })).toBe(true);
    const drawnForm = document.querySelector(".first-screen form")!;
    const submit = new Event("submit", { bubbles: true, cancelable: true });
    drawnForm.dispatchEvent(submit);
    expect(submit.defaultPrevented).toBe(true);

    // Enter in the field, then a click of the button: the click is the press carried out.
    const enter = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    document.querySelector(".first-screen input")!.dispatchEvent(enter);
    expect(enter.defaultPrevented).toBe(true);
    document.querySelector<HTMLButtonElement>(".first-screen button")!.click();
    const own = ownScreen();
    const acted: string[] = [];
    own.querySelector("button")!.addEventListener("click", (event) => {
      event.preventDefault();
      acted.push("click");
    });
    own.querySelector("form")!.addEventListener("submit", (event) => {
      event.preventDefault();
      acted.push("submit");
    });
    releaseFirstScreen(own);
    expect(acted).toEqual([]);
    await vi.waitFor(() => expect(acted).toEqual(["click"]));

    // Enter alone is carried out as the form's submission.
    resetFirstScreenForTests();
    readAhead("main");
    expect(await drawFirstScreen({ "de.dark": JSON.stringify(markup) })).toBe(true);
    document.querySelector(".first-screen input")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    releaseFirstScreen(own);
    await vi.waitFor(() => expect(acted).toEqual(["click", "submit"]));
  });

  it("enters nothing, gives the focus to nothing and carries nothing out when nothing was typed, focused or pressed", async () => {
    setBridge(signedOutCore());
    readAhead("main");
    expect(await drawFirstScreen({ "de.dark": JSON.stringify(markup) })).toBe(true);
    const own = ownScreen();
    const heard: string[] = [];
    own.querySelector("button")!.addEventListener("click", () => heard.push("click"));
    own.querySelector("input")!.addEventListener("input", () => heard.push("input"));
    releaseFirstScreen(own);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(document.activeElement).toBe(document.body);
    expect(heard).toEqual([]);
  });

  it("is not drawn once the view's own screen has taken its place, nor after the deadline, nor when a change dropped the answers", async () => {
    // The view chose its screen first.
    let answerMe: (value: unknown) => void = () => undefined;
    setBridge(signedOutCore({ account_me: () => new Promise((_, reject) => (answerMe = reject)) }));
    readAhead("main");
    const late = drawFirstScreen({ "de.dark": JSON.stringify(markup) });
    releaseFirstScreen();
    answerMe("AUTH_REQUIRED");
    expect(await late).toBe(false);
    expect(document.querySelector(".first-screen")).toBeNull();

    // The account's answer comes after the deadline.
    resetFirstScreenForTests();
    vi.useFakeTimers();
    setBridge(signedOutCore({ account_me: () => new Promise((_, reject) => (answerMe = reject)) }));
    readAhead("main");
    const slow = drawFirstScreen({ "de.dark": JSON.stringify(markup) });
    await vi.advanceTimersByTimeAsync(firstScreenDeadlineMs);
    expect(await slow).toBe(false);
    answerMe("AUTH_REQUIRED");
    await vi.runAllTimersAsync();
    expect(document.querySelector(".first-screen")).toBeNull();
    vi.useRealTimers();

    // The account changed before the answers were in: the view asks again, and decides.
    resetFirstScreenForTests();
    const bridge = signedOutCore({ account_me: () => new Promise((_, reject) => (answerMe = reject)) });
    setBridge(bridge);
    readAhead("main");
    await vi.waitFor(() => expect(bridge.listenerCount("account-changed")).toBeGreaterThan(0));
    const changed = drawFirstScreen({ "de.dark": JSON.stringify(markup) });
    bridge.deliver("account-changed", null);
    answerMe("AUTH_REQUIRED");
    expect(await changed).toBe(false);
    expect(document.querySelector(".first-screen")).toBeNull();
  });

  it("decides without waiting for the platform when the cached account alone says somebody is signed in", async () => {
    vi.useFakeTimers();
    setBridge(signedOutCore({ account_cached: () => record, account_me: () => new Promise(() => undefined) }));
    readAhead("main");
    let decided: boolean | undefined;
    void drawFirstScreen({ "de.dark": JSON.stringify(markup) }).then((drawn) => (decided = drawn));
    await vi.advanceTimersByTimeAsync(firstScreenDeadlineMs / 10);
    expect(decided).toBe(false);
  });

  it.each<{ name: string; screens: Record<string, string> }>([
    { name: "without a screen for the language and theme", screens: { "en.light": JSON.stringify(markup) } },
    { name: "with a handler attribute", screens: { "de.dark": JSON.stringify([element("button", [["onclick", "alert(1)"]], "x")]) } },
    { name: "with a style attribute", screens: { "de.dark": JSON.stringify([element("p", [["STYLE", "color: red"]], "x")]) } },
  ])("is not drawn $name", async ({ screens }) => {
    setBridge(signedOutCore());
    readAhead("main");
    expect(await drawFirstScreen(screens)).toBe(false);
    expect(document.querySelector(".first-screen")).toBeNull();
  });
});

// The answers the core writes into the document for somebody signed out, with the changes given
// (undefined: left out).
function earlyAnswers(changes: Record<string, PromiseSettledResult<unknown> | undefined> = {}): EarlyAnswers {
  const answers: Record<string, PromiseSettledResult<unknown> | undefined> = {
    account_cached: fulfilled(null),
    account_me: rejected("AUTH_REQUIRED"),
    account_login_status: fulfilled(null),
    account_deletion_status: fulfilled(null),
    "plugin:os|locale": fulfilled("de-AT"),
    load_settings_state: fulfilled({ application: { language: "auto", theme: "dark" } }),
    ...changes,
  };
  return new Map(Object.entries(answers).filter((entry): entry is [string, PromiseSettledResult<unknown>] => entry[1] !== undefined));
}

describe("the first screen drawn on the answers the document carries", () => {
  const withArt = [element("main", [["class", "sign-in-screen"]], element("h1", [], "Willkommen"), element("img", [["src", "/images/sign-in-art.webp"], ["alt", ""]]))];
  const screens = {
    "de.dark": JSON.stringify(withArt),
    "de.light": JSON.stringify([element("main", [], "Hallo")]),
    "fr.light": JSON.stringify([element("main", [], "Bonjour")]),
  };

  beforeEach(() => {
    resetFirstScreenForTests();
    resetThemeForTests();
    document.body.innerHTML = '<div id="root"></div>';
    document.documentElement.className = "";
    document.documentElement.removeAttribute("data-theme");
    document.documentElement.lang = "en";
  });

  it("is drawn at once, asking the core nothing, in their language and theme, its images loaded once the window is shown", () => {
    const bridge = signedOutCore();
    setBridge(bridge);
    const early = earlyAnswers();
    expect(themeFromEarlyAnswers(early)).toBe(true);
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(drawFirstScreenNow(early, screens)).toBe(true);
    expect(document.querySelector(".first-screen h1")?.textContent).toBe("Willkommen");
    expect(document.documentElement.lang).toBe("de");
    expect(bridge.commands()).toEqual([]);

    const art = document.querySelector(".first-screen img")!;
    expect(art.getAttribute("src")).toBeNull();
    expect(art.getAttribute("alt")).toBe("");
    loadFirstScreenImages();
    expect(art.getAttribute("src")).toBe("/images/sign-in-art.webp");
  });

  it.each([
    { name: "somebody cached, without the platform's answer", changes: { account_cached: fulfilled(record), account_me: undefined }, decided: false },
    { name: "a browser sign-in pending", changes: { account_login_status: fulfilled(1_900_000_000) }, decided: false },
    { name: "a platform that cannot be reached", changes: { account_me: rejected("NETWORK_UNAVAILABLE") }, decided: false },
    { name: "no platform answer", changes: { account_me: undefined }, decided: undefined },
    { name: "no system locale answer", changes: { "plugin:os|locale": undefined }, decided: undefined },
    { name: "a language of its own and a light theme", changes: { load_settings_state: fulfilled({ application: { language: "fr", theme: "light" } }) }, decided: true, text: "Bonjour" },
    { name: "settings that could not be read (the system's language, the system's theme)", changes: { load_settings_state: rejected("STORE_UNAVAILABLE") }, decided: true, text: "Hallo" },
  ])("decides $decided for $name", ({ changes, decided, text }) => {
    setBridge(signedOutCore());
    const early = earlyAnswers(changes);
    themeFromEarlyAnswers(early);
    expect(drawFirstScreenNow(early, screens)).toBe(decided);
    expect(document.querySelector(".first-screen")?.textContent ?? null).toBe(text ?? null);
  });

  it("leaves the theme to its set-up when the document carries no settings", () => {
    expect(themeFromEarlyAnswers(earlyAnswers({ load_settings_state: undefined }))).toBe(false);
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
  });
});
