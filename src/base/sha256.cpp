#include "base/sha256.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "base/hex.hpp"

namespace tolvek::base {
namespace {

// SHA-256 is built into every OpenSSL; a failure here means a broken library or exhausted memory,
// an internal state no caller can act on.
[[noreturn]] void digest_failed() {
  std::fputs("tolvek: OpenSSL SHA-256 failed\n", stderr);
  std::abort();
}

}  // namespace

Sha256Digest sha256(ByteView bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    digest_failed();
  }
  return digest;
}

std::string sha256_hex(ByteView bytes) { return hex_encode(sha256(bytes)); }

struct Sha256::Context {
  EVP_MD_CTX* ctx = nullptr;
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->ctx = EVP_MD_CTX_new();
  if (!context_->ctx || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) digest_failed();
}

Sha256::~Sha256() = default;

void Sha256::update(ByteView bytes) {
  if (EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()) != 1) digest_failed();
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->ctx, digest.data(), &length) != 1 || length != digest.size()) digest_failed();
  if (EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) digest_failed();
  return digest;
}

}  // namespace tolvek::base
