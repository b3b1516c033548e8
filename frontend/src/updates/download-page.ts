// The maker's download page, opened with the system's default handler: the way out when updating
// in place does not work.
import { openExternalUrl } from "../views/about/about-parts";

export function openDownloadPage(url: string): void {
  openExternalUrl(url).catch((error: unknown) => console.error("Could not open the Tolvek download page", error));
}
