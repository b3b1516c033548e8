// The round account picture: the profile image, or the first letter on the user's own colour.
import { UserRound } from "lucide-react";
import { useState, type CSSProperties } from "react";
import { avatarColor, avatarLetter } from "./model";
import type { AccountProfile } from "../records/account";

export function AccountAvatar({ profile, size = 24 }: { profile: AccountProfile | null | undefined; size?: number }) {
  const [failed, setFailed] = useState<string | null>(null);
  const image = profile?.avatar_url && profile.avatar_url !== failed ? profile.avatar_url : null;
  const color = avatarColor(profile?.user_id ?? "");
  const letter = avatarLetter(profile);
  const style = {
    width: `${size}px`,
    height: `${size}px`,
    "--account-avatar-background": `var(--avatar-${color})`,
    "--account-avatar-foreground": `var(--avatar-${color}-foreground)`,
  } as CSSProperties;
  return (
    <span className="account-avatar" aria-hidden="true" style={style} data-color={image ? undefined : color}>
      {image ? (
        <img src={image} alt="" referrerPolicy="no-referrer" width={size} height={size} onError={() => setFailed(image)} />
      ) : letter ? (
        letter
      ) : (
        <UserRound size={16} aria-hidden="true" />
      )}
    </span>
  );
}
