#include "local_platform/authority.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "base/atomic_file.hpp"
#include "base/fs.hpp"

namespace tolvek::local_platform {
namespace {

struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter>;
using Cert = std::unique_ptr<X509, Deleter>;

constexpr long kDay = 24L * 3600;
constexpr long kAuthorityDays = 3650;
constexpr long kServerDays = 730;
// A server certificate is replaced once 30 days or less remain, so from day 700 of its 730.
constexpr long kRenewWithinDays = 30;

auto ssl_fail(const char* what) { return fail(std::string("local authority: ") + what + " failed"); }

// The context ties the value text to the certificates: "hash" is computed from the subject's
// public key, and "keyid" is taken from the issuer's key identifier. X509_add_ext stores a copy,
// so the extension is freed here whether or not it was added.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return added;
}

bool random_serial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  bytes[0] &= 0x7f;  // positive
  BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (!number) return false;
  const bool set = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr;
  BN_free(number);
  return set;
}

// A null issuer makes a self-signed authority, and issuer_key must then be the certificate's own
// key. The public key goes in before the extensions, since the subject key identifier is derived
// from it, and signing comes last because the signature covers all the rest.
Result<Cert> new_cert(EVP_PKEY* key, const char* common_name, long days, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  // Version 2 is how X.509 v3 is encoded, the version that allows extensions.
  if (!cert || X509_set_version(cert.get(), 2) != 1 || !random_serial(cert.get())) return fail("local authority: certificate set-up failed");
  // Starts an hour in the past, so that a client whose clock runs a little behind still accepts
  // it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * kDay);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert.get();
  bool ok = true;
  if (!issuer) {
    // pathlen:0 lets this authority issue end certificates but no further authorities.
    ok = add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
         add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    ok = add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
         add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  if (!ok) return fail("local authority: certificate extensions failed");
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) return fail("local authority: signing failed");
  return cert;
}

// The bytes belong to the BIO, so they are copied out before it is freed.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string to_pem(X509* cert) {
  std::unique_ptr<BIO, Deleter> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return bio_text(bio.get());
}

// No cipher is passed, so the key text is unencrypted and belongs on disk only through
// write_private.
std::string to_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, Deleter> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return bio_text(bio.get());
}

// A failed read looks like a missing file, which makes the caller create a new pair.
std::optional<std::string> read_text(const std::filesystem::path& file) {
  auto text = base::read_text_file(base::posix_file_system(), file, 1024 * 1024);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Cert cert_from_pem(const std::string& pem) {
  std::unique_ptr<BIO, Deleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

Key key_from_pem(const std::string& pem) {
  std::unique_ptr<BIO, Deleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// Usable for a while yet, and issued by this authority.
bool server_cert_current(X509* server, X509* authority, EVP_PKEY* authority_key) {
  time_t soon = time(nullptr) + kRenewWithinDays * kDay;
  // X509_cmp_time returns 0 for a time it cannot read, which counts as expired here.
  if (X509_cmp_time(X509_get0_notAfter(server), &soon) <= 0) return false;
  // This compares names and key identifiers, not the signature, which X509_verify checks below
  // with the authority's key.
  if (X509_check_issued(authority, server) != X509_V_OK) return false;
  return X509_verify(server, authority_key) == 1;
}

Status write_private(const std::filesystem::path& file, const std::string& text) {
  return base::write_file_atomically(file, text, base::AtomicWriteOptions{0600, false, false});
}

}  // namespace

Result<ServerIdentity> load_or_create_identity(const std::filesystem::path& state_dir) {
  const auto ca_file = state_dir / "ca.pem";
  const auto ca_key_file = state_dir / "ca-key.pem";
  const auto server_file = state_dir / "server.pem";
  const auto server_key_file = state_dir / "server-key.pem";

  Cert authority;
  Key authority_key;
  if (auto cert = read_text(ca_file), key = read_text(ca_key_file); cert && key) {
    authority = cert_from_pem(*cert);
    authority_key = key_from_pem(*key);
    // A certificate and key that do not belong together are dropped as a pair, since neither is of
    // use alone.
    if (!authority || !authority_key || X509_check_private_key(authority.get(), authority_key.get()) != 1) {
      authority.reset();
      authority_key.reset();
    }
  }
  if (!authority) {
    authority_key.reset(EVP_EC_gen("P-256"));
    if (!authority_key) return ssl_fail("key generation");
    authority = TRY(new_cert(authority_key.get(), "Tolvek Local Platform Authority", kAuthorityDays, nullptr,
                             authority_key.get()));
    // The key is written first. If the run ends before the certificate follows, the next one finds
    // an incomplete or mismatched pair and makes both again.
    TRY(write_private(ca_key_file, to_pem(authority_key.get())));
    TRY(write_private(ca_file, to_pem(authority.get())));
  }

  Cert server;
  Key server_key;
  if (auto cert = read_text(server_file), key = read_text(server_key_file); cert && key) {
    server = cert_from_pem(*cert);
    server_key = key_from_pem(*key);
    // The null checks must come first, as the later calls use the pointers. When the authority was
    // just made anew, a stored server pair fails the last check and is issued again.
    if (!server || !server_key || X509_check_private_key(server.get(), server_key.get()) != 1 ||
        !server_cert_current(server.get(), authority.get(), authority_key.get())) {
      server.reset();
      server_key.reset();
    }
  }
  if (!server) {
    server_key.reset(EVP_EC_gen("P-256"));
    if (!server_key) return ssl_fail("key generation");
    server = TRY(new_cert(server_key.get(), "localhost", kServerDays, authority.get(), authority_key.get()));
    TRY(write_private(server_key_file, to_pem(server_key.get())));
    TRY(write_private(server_file, to_pem(server.get())));
  }
  // The authority is returned as a path and the server pair as PEM text.
  return ServerIdentity{ca_file, to_pem(server.get()), to_pem(server_key.get())};
}

}  // namespace tolvek::local_platform
