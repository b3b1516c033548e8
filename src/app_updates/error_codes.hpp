#pragma once
// The codes that begin the version errors of an update archive; the page tells them apart.

namespace tolvek::app_updates {

// The archive's version differs from the version the manifest offers.
inline constexpr char kUpdateVersionMismatch[] = "UPDATE_VERSION_MISMATCH";
// The archive is not newer than the running program (a downgrade or the same version).
inline constexpr char kUpdateVersionNotNewer[] = "UPDATE_VERSION_NOT_NEWER";
// The archive's version could not be read; the update is refused, since nothing then rules out a
// downgrade. Also the message of the operation report sent for it.
inline constexpr char kUpdateVersionUnreadable[] = "UPDATE_VERSION_UNREADABLE";

// The operation name of the updater's reports.
inline constexpr char kUpdaterOperation[] = "updater";

}  // namespace tolvek::app_updates
