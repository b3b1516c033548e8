// Hex, base64 (both forms) and SHA-256 against the published vectors, and the strictness of decoding.
#include <gtest/gtest.h>

#include <string>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "base/sha256.hpp"

namespace tolvek::base {
namespace {

// Checks the encoders and SHA-256 against fixed vectors, and the decoders against both those
// vectors and malformed text. One table of plain and padded text serves both base64 forms; the
// URL-safe test derives its expected text by cutting the padding off. The hash is computed in one
// call and in pieces, and both ways must give the same digest.
struct Vector {
  std::string plain;
  std::string encoded;
};

// RFC 4648 section 10.
const Vector kBase64Vectors[] = {
    {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, StandardMatchesRfc4648Vectors) {
  for (const auto& v : kBase64Vectors) {
    EXPECT_EQ(base64_encode(as_bytes(v.plain)), v.encoded) << v.plain;
    auto decoded = base64_decode(v.encoded);
    ASSERT_TRUE(decoded) << v.encoded << ": " << decoded.error();
    EXPECT_EQ(to_string(*decoded), v.plain);
  }
}

TEST(Base64, UrlSafeIsUnpaddedAndUsesDashUnderscore) {
  for (const auto& v : kBase64Vectors) {
    // Without a "=" find gives npos, and substr then takes the whole text, so vectors that need no
    // padding pass through unchanged.
    std::string unpadded = v.encoded.substr(0, v.encoded.find('='));
    EXPECT_EQ(base64url_encode(as_bytes(v.plain)), unpadded);
    auto decoded = base64url_decode(unpadded);
    ASSERT_TRUE(decoded) << unpadded;
    EXPECT_EQ(to_string(*decoded), v.plain);
  }
  // These 24 bits split into the six-bit values 62, 63, 62, 63, the only two whose characters
  // differ between the alphabets.
  const std::string high = "\xfb\xff\xbf";
  EXPECT_EQ(base64_encode(as_bytes(high)), "+/+/");
  EXPECT_EQ(base64url_encode(as_bytes(high)), "-_-_");
  EXPECT_EQ(to_string(*base64url_decode("-_-_")), high);
}

TEST(Base64, AllByteValuesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // 37 leaves 1 when divided by 3, so the lengths 0, 37 and 74 already meet no padding, two
  // padding characters and one.
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const std::string part = all.substr(0, n);
    EXPECT_EQ(to_string(*base64_decode(base64_encode(as_bytes(part)))), part);
    EXPECT_EQ(to_string(*base64url_decode(base64url_encode(as_bytes(part)))), part);
  }
  // 32 bytes always give 43 URL-safe characters (the PKCE verifier length).
  EXPECT_EQ(base64url_encode(as_bytes(all.substr(0, 32))).size(), 43u);
}

TEST(Base64, StandardDecodingIsStrict) {
  // Strictness leaves one spelling for each byte sequence. "Zh==" would otherwise give the same
  // byte as "Zg==": the two differ only in the low four bits of the second character, which a
  // single byte doesn't use.
  const char* bad[] = {
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zg===",     // too much padding
      "Z===",      // three padding characters
      "Zh==",      // non-zero trailing bits
      "Zm9=",      // non-zero trailing bits with one "="
      "Zm 9v",     // white space
      "Zm9v\n",    // line break
      "Zm-v",      // URL-safe character
      "Zg==Zg==",  // padding inside
      "=Zg=",      // padding first
  };
  for (const char* text : bad) EXPECT_FALSE(base64_decode(text)) << text;
}

TEST(Base64, UrlSafeDecodingIsStrict) {
  // "Z" and "abcde" leave one character over after the groups of four, and its six bits can't fill
  // a byte. "Zm9" has a non-zero unused bit, unlike the valid "Zm8" below.
  const char* bad[] = {"Zg==", "Zg=", "Zh", "Zm9", "Z", "Zm+v", "Zm/v", "Zm9v ", "abcde"};
  for (const char* text : bad) EXPECT_FALSE(base64url_decode(text)) << text;
  EXPECT_TRUE(base64url_decode("Zm8"));
}

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  // RFC 4648 section 10 (base16).
  EXPECT_EQ(hex_encode(as_bytes("foobar")), "666f6f626172");
  EXPECT_EQ(to_string(*hex_decode("666F6F626172")), "foobar");
  EXPECT_EQ(to_string(*hex_decode("666f6F626172")), "foobar");
  // The explicit length keeps the leading zero byte, which would otherwise end the string at once.
  EXPECT_EQ(hex_encode(as_bytes(std::string("\x00\xff\x10", 3))), "00ff10");
  EXPECT_TRUE(hex_decode("")->empty());
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
  EXPECT_FALSE(hex_decode("0x"));
  EXPECT_FALSE(hex_decode(" 0"));
}

TEST(Sha256, MatchesFipsVectors) {
  EXPECT_EQ(sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes plus the marker byte and the 8-byte length make 65, one more than a block, so the
  // padding spills into a second block.
  EXPECT_EQ(sha256_hex(std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1'000'000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, IncrementalEqualsOneShotAndRestarts) {
  const std::string text(1'000'000, 'a');
  Sha256 hasher;
  // 999 is no multiple of the 64-byte block, so pieces straddle block borders. The last piece
  // starts at 999'999 and substr shortens it to one byte.
  for (std::size_t i = 0; i < text.size(); i += 999) hasher.update(std::string_view(text).substr(i, 999));
  EXPECT_EQ(hex_encode(hasher.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // finish must leave the hasher as good as new: anything kept from the first message would change
  // this digest.
  hasher.update(std::string_view("abc"));
  EXPECT_EQ(hex_encode(hasher.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tolvek::base
