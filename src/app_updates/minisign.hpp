#pragma once
// The minisign formats: a public-key file (an untrusted comment and the key line) and a signature
// file (untrusted comment, signature line, trusted comment, global signature), parsed with bounds,
// and the checks of a signature against a key with libsodium (Ed25519, BLAKE2b-512).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tolvek::app_updates {

// The largest signature file accepted; minisign's own comments stay far below it (1 KiB untrusted,
// 8 KiB trusted).
inline constexpr std::size_t kMaxSignatureFileBytes = 16 * 1024;

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureForm {
  prehashed,  // "ED": the Ed25519 signature covers the BLAKE2b-512 digest of the data
  legacy,     // "Ed": it covers the data itself
};

struct MinisignSignature {
  SignatureForm form = SignatureForm::prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign shows it: the little-endian 64-bit number in upper-case hex.
std::string key_id_text(const KeyId& id);

Result<MinisignPublicKey> parse_public_key_file(std::string_view text);
Result<MinisignSignature> parse_signature_file(std::string_view text);

// The key id matches and the global signature over signature and trusted comment verifies: what
// can be checked before the data is read.
Status check_signature_envelope(const MinisignSignature& signature, const MinisignPublicKey& key);

// The Ed25519 signature over `message` (the data itself for the legacy form, the 64-byte BLAKE2b
// digest for the prehashed one).
Status check_data_signature(const MinisignSignature& signature, const MinisignPublicKey& key, base::ByteView message);

// BLAKE2b-512 fed in pieces.
class Blake2b512 {
 public:
  Blake2b512();
  void update(base::ByteView bytes);
  std::array<std::uint8_t, 64> finish();

 private:
  alignas(64) std::array<unsigned char, 384> state_{};
};

}  // namespace tolvek::app_updates
