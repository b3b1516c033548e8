/*
 * Decides whether an update archive carries a valid minisign signature, either for bytes in memory
 * or for a file read in pieces. Both entry points first turn the two base64 texts into a checked
 * key and signature, so a wrong key or a damaged trusted comment fails before archive data is
 * read. The signature's form then picks what is verified: a BLAKE2b-512 digest for the prehashed
 * form, the data itself for the legacy one.
 */
#include "app_updates/archive_signature.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <vector>

#include "app_updates/minisign.hpp"
#include "base/base64.hpp"
#include "base/utf8.hpp"

namespace tolvek::app_updates {
namespace {

constexpr std::size_t kReadChunk = 1 << 20;

// As returned by parse_inputs, the two belong together: the key ids match and the key has signed
// the trusted comment. The archive data is still unchecked at that point.
struct Parsed {
  MinisignPublicKey key;
  MinisignSignature signature;
};

// Base64 text to the UTF-8 text of a minisign file.
Result<std::string> decode_file_text(std::string_view encoded, std::string_view what) {
  auto bytes = base::base64_decode(encoded);
  if (!bytes) return fail(fmt::format("{}: {}", what, bytes.error()));
  std::string text = base::to_string(*bytes);
  if (auto status = base::validate_utf8(text); !status) return fail(fmt::format("{}: {}", what, status.error()));
  return text;
}

Result<Parsed> parse_inputs(std::string_view signature_text, std::string_view public_key_text) {
  if (public_key_text.empty()) return fail("the updater public key is not configured");
  // Four base64 characters per three bytes: anything longer cannot decode to an acceptable file.
  if (signature_text.size() > (kMaxSignatureFileBytes + 2) / 3 * 4)
    return fail(fmt::format("invalid signature: the signature file is longer than {} bytes", kMaxSignatureFileBytes));
  // The limit counts base64 characters, so at most 3072 decoded bytes reach the key parser.
  if (public_key_text.size() > 4096) return fail("invalid public key: the key text is too long");
  Parsed parsed;
  parsed.key = TRY(parse_public_key_file(TRY(decode_file_text(public_key_text, "the public key text"))));
  parsed.signature = TRY(parse_signature_file(TRY(decode_file_text(signature_text, "the signature text"))));
  TRY(check_signature_envelope(parsed.signature, parsed.key));
  return parsed;
}

// The form decides what counts as the signed message. Passing the raw bytes for a prehashed
// signature, or a digest for a legacy one, would make a good archive fail.
Status check_bytes(const Parsed& parsed, base::ByteView bytes) {
  if (parsed.signature.form == SignatureForm::legacy) return check_data_signature(parsed.signature, parsed.key, bytes);
  Blake2b512 hash;
  hash.update(bytes);
  const auto digest = hash.finish();
  return check_data_signature(parsed.signature, parsed.key, digest);
}

}  // namespace

Status verify_update_signature(base::ByteView bytes, std::string_view signature_text, std::string_view public_key_text) {
  const Parsed parsed = TRY(parse_inputs(signature_text, public_key_text));
  return check_bytes(parsed, bytes);
}

Result<VerifiedArchive> verify_update_archive(const std::filesystem::path& path, std::string_view signature_text,
                                              std::string_view public_key_text, base::FileSystem& fs) {
  const Parsed parsed = TRY(parse_inputs(signature_text, public_key_text));

  // Something other than a file (a pipe, a device) could block the open or never end: refuse it
  // before opening.
  auto info = TRY(base::to_result(fs.stat(path, true)));
  // An empty result without an error means that nothing is at the path, so the "not found" text is
  // supplied here.
  if (!info) return fail(base::os_error_text(ENOENT));
  if (info->kind != base::FileKind::regular)
    return fail(fmt::format("the update archive {} is not a regular file", path.string()));
  auto file = TRY(base::to_result(base::open_file(fs, path, {.access = base::OpenAccess::read})));

  const bool legacy = parsed.signature.form == SignatureForm::legacy;
  // This spares reading a file already known to be too large. The size may change after the stat,
  // so the loop checks the limit again on the bytes really read.
  if (legacy && info->size > kMaxLegacyArchiveBytes)
    return fail(fmt::format("the update archive is larger than {} bytes, the limit of its signature form",
                            kMaxLegacyArchiveBytes));

  VerifiedArchive verified;
  // Copied before the data is checked, but it reaches the caller only if the check after the loop
  // succeeds.
  verified.trusted_comment = parsed.signature.trusted_comment;
  Blake2b512 hash;
  base::Bytes whole;  // the legacy form signs the data itself
  if (legacy) whole.reserve(info->size);  // at most the legacy bound, checked above
  std::vector<std::uint8_t> chunk(kReadChunk);
  while (true) {
    const std::size_t got = TRY(base::to_result(file.read(chunk)));
    if (got == 0) break;
    // Counts what was read rather than trusting the stat, so the reported size is that of the
    // verified bytes.
    verified.size += got;
    if (!legacy) {
      hash.update(base::ByteView(chunk.data(), got));
    } else if (verified.size > kMaxLegacyArchiveBytes) {
      return fail(fmt::format("the update archive is larger than {} bytes, the limit of its signature form",
                              kMaxLegacyArchiveBytes));
    } else {
      whole.insert(whole.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
  }
  if (legacy) {
    TRY(check_data_signature(parsed.signature, parsed.key, whole));
  } else {
    const auto digest = hash.finish();
    TRY(check_data_signature(parsed.signature, parsed.key, digest));
  }
  return verified;
}

}  // namespace tolvek::app_updates
