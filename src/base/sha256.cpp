#include "base/sha256.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "base/hex.hpp"
#include "base/late_library.hpp"

namespace tolvek::base {
namespace {

// libcrypto is opened with the first digest rather than loaded before main: no start of the program
// makes one before its window is up.
#define TOLVEK_DIGEST_FUNCTIONS(F) \
  F(EVP_Digest)                    \
  F(EVP_DigestFinal_ex)            \
  F(EVP_DigestInit_ex)             \
  F(EVP_DigestUpdate)              \
  F(EVP_MD_CTX_free)               \
  F(EVP_MD_CTX_new)                \
  F(EVP_sha256)

struct DigestFunctions {
  TOLVEK_DIGEST_FUNCTIONS(TOLVEK_LATE_FUNCTION)
};

TOLVEK_DEFINE_LATE_LIBRARY(digest_functions, DigestFunctions, "libcrypto.so.3", TOLVEK_DIGEST_FUNCTIONS)

// SHA-256 is built into every OpenSSL; a failure here means a missing or broken library or exhausted
// memory, an internal state no caller can act on.
[[noreturn]] void digest_failed() {
  std::fputs("tolvek: OpenSSL SHA-256 failed\n", stderr);
  std::abort();
}

const DigestFunctions& digest() {
  auto functions = digest_functions();
  if (!functions) digest_failed();
  return **functions;
}

}  // namespace

Sha256Digest sha256(ByteView bytes) {
  const DigestFunctions& f = digest();
  Sha256Digest digest{};
  unsigned int length = 0;
  if (f.EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, f.EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    digest_failed();
  }
  return digest;
}

std::string sha256_hex(ByteView bytes) { return hex_encode(sha256(bytes)); }

struct Sha256::Context {
  const DigestFunctions& f = digest();
  EVP_MD_CTX* ctx = nullptr;
  ~Context() { f.EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  const DigestFunctions& f = context_->f;
  context_->ctx = f.EVP_MD_CTX_new();
  if (!context_->ctx || f.EVP_DigestInit_ex(context_->ctx, f.EVP_sha256(), nullptr) != 1) digest_failed();
}

Sha256::~Sha256() = default;

void Sha256::update(ByteView bytes) {
  if (context_->f.EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()) != 1) digest_failed();
}

Sha256Digest Sha256::finish() {
  const DigestFunctions& f = context_->f;
  Sha256Digest digest{};
  unsigned int length = 0;
  if (f.EVP_DigestFinal_ex(context_->ctx, digest.data(), &length) != 1 || length != digest.size()) digest_failed();
  if (f.EVP_DigestInit_ex(context_->ctx, f.EVP_sha256(), nullptr) != 1) digest_failed();
  return digest;
}

}  // namespace tolvek::base
