// A text's length against its limit, in code points; past the limit it is marked, not stopped.
import { codePointLength } from "./model";

export function CharacterCount({ text, limit, id }: { text: string; limit: number; id?: string }) {
  const count = codePointLength(text);
  return (
    <span id={id} className={["character-limit", count > limit ? "is-over-limit" : ""].filter(Boolean).join(" ")}>
      {`${count} / ${limit}`}
    </span>
  );
}
