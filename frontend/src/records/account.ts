// The account as the core answers it: the profile, what the account may change, how it signed in,
// and the account deletion recorded on this device.
export interface AccountProfile {
  user_id: string;
  email?: string | null;
  display_name?: string | null;
  avatar_url?: string | null;
  email_locale?: string | null;
  auth_email_locale?: string | null;
}

export interface AccountRecord {
  profile: AccountProfile;
  capabilities?: { email_locale?: boolean; auth_email_locale?: boolean } | null;
  login_provider?: SignInProvider | null;
}

export type SignInProvider = "google" | "apple" | "azure";

export interface DeletionStatus {
  id: string;
  phase: string;
  // Absent while the platform names no fault.
  error_code?: string | null;
}
