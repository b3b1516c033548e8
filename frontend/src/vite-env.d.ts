/// <reference types="vite/client" />
interface ImportMetaEnv {
  readonly VITE_TOLVEK_VERSION?: string;
  readonly VITE_TOLVEK_ANALYTICS_KEY?: string;
  readonly VITE_TOLVEK_ANALYTICS_HOST?: string;
}
