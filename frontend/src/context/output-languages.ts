// The answer languages offered for a context: every two-letter code, labelled in the interface
// language, narrowed to what the AI route supports when that is known.
import { getSystemLocale } from "../i18n/translations";

const codes =
  "aa ab ae af ak am an ar as av ay az ba be bg bh bi bm bn bo br bs ca ce ch co cr cs cu cv cy da de dv dz ee el en eo es et eu fa ff fi fj fo fr fy ga gd gl gn gu gv ha he hi ho hr ht hu hy hz ia id ie ig ii ik io is it iu ja jv ka kg ki kj kk kl km kn ko kr ks ku kv kw ky la lb lg li ln lo lt lu lv mg mh mi mk ml mn mr ms mt my na nb nd ne ng nl nn no nr nv ny oc oj om or os pa pi pl ps pt qu rm rn ro ru rw sa sc sd se sg si sk sl sm sn so sq sr ss st su sv sw ta te tg th ti tk tl tn to tr ts tt tw ty ug uk ur uz ve vi vo wa wo xh yi yo za zh zu";

export const outputLanguageCodes: readonly string[] = codes.split(" ");

// English names where the standard's name differs from what display-name tables give.
const englishOverrides: Readonly<Record<string, string>> = {
  el: "Modern Greek",
  nb: "Norwegian Bokmål",
  ug: "Uighur",
};

function displayNames(language: string): Intl.DisplayNames | null {
  try {
    return new Intl.DisplayNames([language], { type: "language", fallback: "none" });
  } catch {
    return null;
  }
}

export function englishLanguageName(code: string): string {
  return englishOverrides[code] ?? displayNames("en")?.of(code) ?? code;
}

export interface LanguageOption {
  value: string;
  label: string;
}

export function languageLabel(code: string, interfaceLanguage: string, names = displayNames(interfaceLanguage)): string {
  const english = englishLanguageName(code);
  if (interfaceLanguage === "en") return english;
  const local = names?.of(code);
  return !local || local === code ? english : local;
}

export function outputLanguageOptions(
  interfaceLanguage: string,
  supported: readonly string[] | null,
  autoLabel: (language: string) => string,
  systemLocale: string | null = getSystemLocale(),
): LanguageOption[] {
  const names = displayNames(interfaceLanguage);
  const offered = supported ? outputLanguageCodes.filter((code) => supported.includes(code)) : outputLanguageCodes;
  const labelled = offered.map((code) => ({ value: code, label: languageLabel(code, interfaceLanguage, names) }));
  const counts = new Map<string, number>();
  for (const option of labelled) counts.set(option.label, (counts.get(option.label) ?? 0) + 1);
  const options = labelled.map((option) =>
    (counts.get(option.label) ?? 0) > 1 ? { ...option, label: `${option.label} (${englishLanguageName(option.value)})` } : option,
  );
  let collator: Intl.Collator;
  try {
    collator = new Intl.Collator(interfaceLanguage, { sensitivity: "base" });
  } catch {
    collator = new Intl.Collator("en", { sensitivity: "base" });
  }
  options.sort((a, b) => collator.compare(a.label, b.label) || (a.value < b.value ? -1 : a.value > b.value ? 1 : 0));
  let systemCode = "en";
  try {
    if (systemLocale) systemCode = new Intl.Locale(systemLocale).language;
  } catch {
    systemCode = "en";
  }
  if (!offered.includes(systemCode)) systemCode = "en";
  return [{ value: "auto", label: autoLabel(languageLabel(systemCode, interfaceLanguage, names)) }, ...options];
}
