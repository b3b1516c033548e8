#pragma once
// The sign-out marker: the file "signed-out" in the application-data directory, holding one random
// identifier, records a sign-out whose credential removal has not finished; the store's flag mirrors
// it. Until the marker path is set, writing, reading and removing do nothing and succeed. These
// touch files: asynchronous callers run them on the blocking pool.

#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/store.hpp"

namespace tolvek::platform {

inline constexpr const char* kSignOutMarkerFile = "signed-out";

// Sets the flag, then writes a new identifier over any earlier marker; "STORAGE_UNAVAILABLE" when
// the write fails (the flag stays set).
Status write_sign_out_marker(PlatformStore& store);
// Nothing when the path is unset or the file does not exist; an empty text when it cannot be read;
// else the content with invalid UTF-8 replaced and surrounding white space removed.
std::optional<std::string> read_sign_out_marker(const PlatformStore& store);
// Clears the flag and deletes the file; answers the identifier of a marker that could not be deleted.
std::optional<std::string> remove_sign_out_marker(PlatformStore& store);

}  // namespace tolvek::platform
