#pragma once
// The version rules of an update archive: the archive's own version must be the one the manifest
// offers and newer than the running program. The version comes from the signed trusted comment
// ("version:X.Y.Z"), or, for a Windows installer, from the "ProductVersion" of its version resource.
// A version that cannot be read refuses the update, so that no validly signed older archive can be
// installed over a newer program.

#include <string>
#include <string_view>

#include "app_updates/archive_signature.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tolvek::app_updates {

// The trimmed "ProductVersion" text of a PE file's version resource, or "ProductVersion not found".
Result<std::string> read_archive_product_version(base::ByteView bytes);

// The value of the one "version:" field of a trusted comment (fields are separated by spaces or
// tabs), or a text saying why there is none.
Result<std::string> read_trusted_comment_version(std::string_view trusted_comment);

// The outcome unchanged when it is a semantic version (after trimming), else
// "unparsable version: " + the text. An error is passed on.
Result<std::string> validate_archive_version(Result<std::string> outcome);

// The rules on a validated outcome: an error gives "UPDATE_VERSION_UNREADABLE: <reason>"; an archive
// that differs from the release (or a release that is not a semantic version) gives
// "UPDATE_VERSION_MISMATCH: ..."; an archive not newer than the running program gives
// "UPDATE_VERSION_NOT_NEWER: ...".
Status compare_archive_version(const Result<std::string>& archive, std::string_view release, std::string_view running);

// Reads and checks the version of a PE archive in memory; an unreadable version is also reported
// (operation "updater", message "UPDATE_VERSION_UNREADABLE", property "reason").
Status check_update_archive_version(base::ByteView bytes, std::string_view release, std::string_view running);

// The same for a verified archive, whose version is its trusted comment's.
Status check_signed_archive_version(const VerifiedArchive& archive, std::string_view release, std::string_view running);

}  // namespace tolvek::app_updates
