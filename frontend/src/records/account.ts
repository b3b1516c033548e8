// The account as the core answers it: the profile, what the account may change, how it signed in,
// and the account deletion recorded on this device. The core declares these records; the page
// names them here.
import type { AccountRecord } from "./contract.generated";

export type { AccountProfile, AccountRecord, DeletionStatus } from "./contract.generated";

export type SignInProvider = NonNullable<AccountRecord["login_provider"]>;
