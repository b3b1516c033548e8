// The sign-in screen as markup, in every interface language and theme, for the build to write beside
// the page's scripts (first-screen.ts draws it before the script loads). The build renders it with
// the screen's own components, so the drawn screen is the view's first frame of sign-in; the page
// never loads this module.
import i18next from "i18next";
import { renderToStaticMarkup } from "react-dom/server";
import { I18nextProvider, initReactI18next } from "react-i18next";
import type { AccountSession } from "../account/controller";
import { SignInScreen } from "../account/SignInScreen";
import { languageCodes } from "../i18n/languages";
import type { EffectiveTheme } from "../theme/theme";
import { PrerenderedTheme } from "../theme/useDocumentTheme";
import { firstScreenKey } from "./first-screen";

const catalogues = import.meta.glob<{ default: Record<string, unknown> }>("../i18n/locales/*.json", { eager: true });

// Somebody signed out, before anything was typed or asked.
const signedOut: AccountSession = {
  account: null,
  localHistoryOwner: null,
  busy: false,
  error: null,
  loading: false,
  oauthPending: false,
  refresh: async () => undefined,
  run: async () => false,
};

export const firstScreenThemes: readonly EffectiveTheme[] = ["light", "dark"];

// The markup by language and theme; the build writes each as a tree of its nodes.
export async function renderFirstScreens(): Promise<Record<string, string>> {
  const english = catalogues["../i18n/locales/en.json"].default;
  const rendered: Record<string, string> = {};
  for (const language of languageCodes) {
    const catalogue = catalogues[`../i18n/locales/${language}.json`]?.default;
    if (!catalogue) throw new Error(`No catalogue for ${language}`);
    const instance = i18next.createInstance();
    await instance.use(initReactI18next).init({
      lng: language,
      fallbackLng: "en",
      interpolation: { escapeValue: false },
      resources: { en: { translation: english }, [language]: { translation: catalogue } },
      returnNull: false,
    });
    for (const theme of firstScreenThemes) {
      const markup = renderToStaticMarkup(
        <I18nextProvider i18n={instance}>
          <PrerenderedTheme.Provider value={theme}>
            <SignInScreen session={signedOut} />
          </PrerenderedTheme.Provider>
        </I18nextProvider>,
      );
      rendered[firstScreenKey(language, theme)] = markup;
    }
  }
  return rendered;
}
