// @vitest-environment happy-dom
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import i18next from "i18next";
import type { ReactNode } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../bridge/api";
import { FakeBridge } from "../test/fake-bridge";
import type { AccountRecord } from "../records/account";
import { useEmailLocaleSync } from "./useEmailLocaleSync";

afterEach(() => cleanup());

const account = {
  profile: { user_id: "u", email: "ada@example.com", email_locale: "en", auth_email_locale: "en" },
  capabilities: { email_locale: true, auth_email_locale: true },
} as unknown as AccountRecord;

describe("the account e-mail language sync", () => {
  it("sends the newer language when the interface changes again while a send is still on its way", async () => {
    const i18n = i18next.createInstance();
    await i18n.init({ lng: "en", resources: { en: { translation: {} }, de: { translation: {} } } });
    const sent: string[] = [];
    let release: (() => void) | undefined;
    const bridge = new FakeBridge({
      account_update_email_locale: async (args) => {
        const { locale } = args as { locale: string };
        if (locale === "de") await new Promise<void>((resolve) => (release = resolve));
        sent.push(locale);
        return null;
      },
    });
    setBridge(bridge);
    const wrapper = ({ children }: { children: ReactNode }) => <I18nextProvider i18n={i18n}>{children}</I18nextProvider>;
    renderHook(() => useEmailLocaleSync(account), { wrapper });

    await act(() => i18n.changeLanguage("de"));
    await waitFor(() => expect(release).toBeDefined());
    // Back to English before the account has taken German.
    await act(() => i18n.changeLanguage("en"));
    release?.();
    await waitFor(() => expect(sent).toEqual(["de", "en"]));
  });
});
