// Values fixed when the page is built. None of them is a secret: the analytics key is a public,
// write-only ingestion key. An empty value means "not configured".
export const appVersion: string = import.meta.env.VITE_TOLVEK_VERSION || "0.3.17";
export const analyticsKey: string = import.meta.env.VITE_TOLVEK_ANALYTICS_KEY ?? "";
export const analyticsHost: string = import.meta.env.VITE_TOLVEK_ANALYTICS_HOST || "https://us.i.posthog.com";

// The maker's web site and support address; the core's opener scope admits exactly these.
export const websiteDomain = "tolvek.app";
export const websiteUrl = `https://${websiteDomain}`;
export const supportEmail = "support@tolvek.app";
export const rightsNotice = "© 2026 Tolvek";
