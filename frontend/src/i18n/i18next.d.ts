// The English catalogue is the schema of every catalogue: a key it lacks fails the type check
// wherever t() is called with it.
import "i18next";
import type english from "./locales/en.json";

declare module "i18next" {
  interface CustomTypeOptions {
    defaultNS: "translation";
    resources: { translation: typeof english };
  }
}
