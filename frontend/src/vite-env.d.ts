/// <reference types="vite/client" />
interface ImportMetaEnv {
  readonly VITE_TOLVEK_VERSION?: string;
  readonly VITE_TOLVEK_ANALYTICS_KEY?: string;
  readonly VITE_TOLVEK_ANALYTICS_HOST?: string;
}

// The sign-in screen in every language and theme, rendered by the build (vite-plugins/first-screens.ts).
declare module "virtual:tolvek-first-screens" {
  const screens: Readonly<Record<string, string>>;
  export default screens;
}
