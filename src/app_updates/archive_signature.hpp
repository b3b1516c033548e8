#pragma once
// The signature check of an update archive: the manifest's signature text and the updater's public
// key text are both base64 of a minisign file; the archive must carry a valid signature of that key.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"

namespace tolvek::app_updates {

// The largest archive accepted in the legacy signature form, whose check needs the whole archive in
// memory; the prehashed form streams and has no such bound.
inline constexpr std::uint64_t kMaxLegacyArchiveBytes = 512ull * 1024 * 1024;

// What a verified archive tells: its length and the trusted comment, which the signature covers.
struct VerifiedArchive {
  std::uint64_t size = 0;
  std::string trusted_comment;
};

// Succeeds when `bytes` carry a valid signature (either form) of the key.
Status verify_update_signature(base::ByteView bytes, std::string_view signature_text, std::string_view public_key_text);

// The same check on the file at `path`, read in pieces (the prehashed form never holds the whole
// archive). Fails with the system's text when the file cannot be read.
Result<VerifiedArchive> verify_update_archive(const std::filesystem::path& path, std::string_view signature_text,
                                              std::string_view public_key_text,
                                              base::FileSystem& fs = base::posix_file_system());

}  // namespace tolvek::app_updates
