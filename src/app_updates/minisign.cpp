/*
 * Turns minisign key and signature texts into fixed-size values and verifies them with libsodium.
 * Parsing settles only the shape: line count, comment prefixes, decoded lengths and algorithm
 * letters. Authenticity takes two further checks: the envelope check covers the signature bytes
 * and trusted comment, and the data check covers the archive or its digest. Blake2b512 makes that
 * digest: construct it, update it as often as needed, then finish once.
 */
#include "app_updates/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <cstring>
#include <vector>

#include "base/base64.hpp"

namespace tolvek::app_updates {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Both encoded lines begin with two algorithm letters and an 8-byte key id, followed by the
// 32-byte Ed25519 key or the 64-byte signature.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// The header reserves the hash state as plain bytes so that it needs no libsodium include. These
// two checks stop the build if the library's state no longer fits that storage, which the casts in
// Blake2b512 rely on.
static_assert(sizeof(crypto_generichash_state) == 384);
static_assert(alignof(crypto_generichash_state) <= 64);

void ensure_sodium() {
  // sodium_init is idempotent and thread-safe; it fails only when no random source can be opened,
  // which verification does not need.
  static const int ready = sodium_init();
  (void)ready;
}

// The text split at line feeds, one carriage return before each taken off; a final line feed ends
// the last line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into the text and must not outlive it. Empty lines inside are kept:
  // "a\r\n\nb\n" gives "a", "" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The exact length is required because the callers copy from fixed offsets in the result without
// further size checks.
Result<base::Bytes> decode_line(std::string_view line, std::size_t expected, std::string_view what) {
  auto bytes = base::base64_decode(trim_ascii(line));
  if (!bytes) return fail(fmt::format("{}: the encoded line is not base64 ({})", what, bytes.error()));
  if (bytes->size() != expected)
    return fail(fmt::format("{}: the encoded line holds {} bytes instead of {}", what, bytes->size(), expected));
  return std::move(*bytes);
}

// Replaces unprintable bytes so that arbitrary decoded data cannot garble the error text. Needs at
// least two bytes, which decode_line has ensured for its callers.
std::string algorithm_text(const base::Bytes& bytes) {
  std::string out;
  for (int i = 0; i < 2; ++i) {
    const auto c = bytes[i];
    out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  return out;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  std::uint64_t value = 0;
  // Starts at the last byte because it is the most significant: the id 01 02 03 04 05 06 07 08 is
  // shown as 0807060504030201.
  for (int i = 7; i >= 0; --i) value = (value << 8) | id[i];
  return fmt::format("{:016X}", value);
}

Result<MinisignPublicKey> parse_public_key_file(std::string_view text) {
  const auto lines = split_lines(text);
  // The count is exact, so an extra blank line after the key is refused, while one final line feed
  // is not.
  if (lines.size() != 2)
    return fail(fmt::format("invalid public key: expected 2 lines (a comment and the key), found {}", lines.size()));
  if (!lines[0].starts_with(kUntrustedPrefix))
    return fail("invalid public key: the first line does not start with \"untrusted comment: \"");
  auto bytes = TRY(decode_line(lines[1], kPublicKeyBytes, "invalid public key"));
  if (bytes[0] != 'E' || bytes[1] != 'd')
    return fail(fmt::format("invalid public key: unsupported key algorithm \"{}\"", algorithm_text(bytes)));
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes.data() + 2, 8);
  std::memcpy(key.key.data(), bytes.data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_signature_file(std::string_view text) {
  if (text.size() > kMaxSignatureFileBytes)
    return fail(fmt::format("invalid signature: the signature file is longer than {} bytes", kMaxSignatureFileBytes));
  const auto lines = split_lines(text);
  if (lines.size() != 4)
    return fail(fmt::format("invalid signature: expected 4 lines, found {}", lines.size()));
  if (!lines[0].starts_with(kUntrustedPrefix))
    return fail("invalid signature: the first line does not start with \"untrusted comment: \"");
  if (!lines[2].starts_with(kTrustedPrefix))
    return fail("invalid signature: the third line does not start with \"trusted comment: \"");

  auto bytes = TRY(decode_line(lines[1], kSignatureBytes, "invalid signature"));
  MinisignSignature signature;
  // The forms differ only in the case of the second letter. The choice made here later decides
  // whether the archive is hashed or held whole in memory.
  if (bytes[0] == 'E' && bytes[1] == 'D') {
    signature.form = SignatureForm::prehashed;
  } else if (bytes[0] == 'E' && bytes[1] == 'd') {
    signature.form = SignatureForm::legacy;
  } else {
    return fail(fmt::format("invalid signature: unsupported signature algorithm \"{}\"", algorithm_text(bytes)));
  }
  std::memcpy(signature.key_id.data(), bytes.data() + 2, 8);
  std::memcpy(signature.signature.data(), bytes.data() + 10, 64);
  // Kept without trimming, since the global signature covers these exact characters; a changed
  // space would make it fail. The copy is needed because the lines only view the input text.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));

  auto global = TRY(decode_line(lines[3], 64, "invalid signature: global signature"));
  std::memcpy(signature.global_signature.data(), global.data(), 64);
  return signature;
}

Status check_signature_envelope(const MinisignSignature& signature, const MinisignPublicKey& key) {
  ensure_sodium();
  // Neither signature covers the key id, so a match proves nothing by itself. It gives a wrong key
  // a clear message before the verification that decides.
  if (signature.key_id != key.key_id)
    return fail(fmt::format("the signature was made with another key (key id {}, the public key's id is {})",
                            key_id_text(signature.key_id), key_id_text(key.key_id)));
  // The signed message is the 64 raw signature bytes followed directly by the comment without its
  // prefix. For "version:1.2.3" that is 64 + 13 = 77 bytes.
  std::vector<std::uint8_t> covered(signature.signature.begin(), signature.signature.end());
  covered.insert(covered.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), covered.data(), covered.size(),
                                  key.key.data()) != 0)
    return fail("the signature of the trusted comment does not verify");
  return {};
}

// Does not look at the signature's form: the caller must pass the message that fits it, the data
// or its digest.
Status check_data_signature(const MinisignSignature& signature, const MinisignPublicKey& key, base::ByteView message) {
  ensure_sodium();
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0)
    return fail("the signature does not verify: the archive is not the one that was signed");
  return {};
}

Blake2b512::Blake2b512() {
  ensure_sodium();
  // No key is used. The output length of 64 is part of the BLAKE2b parameters, so it must agree
  // with the length that finish asks for.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0, 64);
}

void Blake2b512::update(base::ByteView bytes) {
  // How the input is cut does not matter: pieces fed in order give the same digest as one call
  // with all the bytes.
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()), bytes.data(), bytes.size());
}

std::array<std::uint8_t, 64> Blake2b512::finish() {
  std::array<std::uint8_t, 64> digest{};
  // This uses up the state, so another digest needs a new object.
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), digest.data(), digest.size());
  return digest;
}

}  // namespace tolvek::app_updates
