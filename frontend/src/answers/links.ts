// Links in answers open only when clicked, in the desktop's default handler; the core checks the
// address again before it hands it on.
import { invokeCommand } from "../bridge/invoke";

export function openAnswerLink(url: string): Promise<void> {
  return invokeCommand("open_answer_link", { url }).then(() => undefined);
}
