// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { languageCodes } from "../i18n/languages";
import { signInArt } from "../account/art";
import { firstScreenThemes, renderFirstScreens } from "./first-screen-markup";
import { firstScreenKey } from "./first-screen";

const catalogues = import.meta.glob<{ default: { signIn: { title: string }; account: { sendCode: string } } }>("../i18n/locales/*.json", {
  eager: true,
});

describe("the sign-in screen rendered for drawing before the script loads", () => {
  it("is the sign-in screen in every language and theme, with nothing the page's policy or a first frame would refuse", async () => {
    const screens = await renderFirstScreens();
    expect(Object.keys(screens).sort()).toEqual(languageCodes.flatMap((language) => firstScreenThemes.map((theme) => firstScreenKey(language, theme))).sort());
    for (const language of languageCodes) {
      const texts = catalogues[`../i18n/locales/${language}.json`].default;
      for (const theme of firstScreenThemes) {
        const html = screens[firstScreenKey(language, theme)];
        const page = new DOMParser().parseFromString(`<body>${html}</body>`, "text/html");
        expect(page.querySelector("h1")?.textContent).toBe(texts.signIn.title);
        expect(page.querySelector<HTMLInputElement>('input[type="email"]')?.value).toBe("");
        const send = page.querySelector<HTMLButtonElement>('button[type="submit"]');
        expect(send?.textContent).toBe(texts.account.sendCode);
        expect(send?.disabled).toBe(true);
        expect(page.querySelector(".sign-in-art img")?.getAttribute("src")).toBe(signInArt[theme]);
        // No script, and no style attribute the security policy would refuse.
        expect(page.querySelector("script, [style]")).toBeNull();
      }
    }
  });
});
