// UUID parsing in every accepted form, canonical output, v4 generation; the random source and names.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/random.hpp"
#include "base/uuid.hpp"

namespace tolvek::base {
namespace {

// Lower case with hyphens is the one form to_string writes, so every accepted spelling is compared
// with this text.
constexpr const char* kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, ParsesEveryStandardFormToTheSameValue) {
  // The forms are hyphenated, 32 bare digits, in braces, and behind a urn:uuid: prefix. Case is
  // ignored in the digits and in the prefix.
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410B1426F9247BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "URN:UUID:67E55044-10b1-426f-9247-bb680e5fe0c8",
      "Urn:Uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const char* text : forms) {
    auto uuid = parse_uuid(text);
    ASSERT_TRUE(uuid) << text << ": " << uuid.error();
    EXPECT_EQ(to_string(*uuid), kCanonical) << text;
  }
  auto uuid = parse_uuid(kCanonical);
  // The bytes are kept in the order of the text: the first two digits, 67, are byte 0 and the last
  // two, c8, are byte 15.
  EXPECT_EQ(uuid->bytes[0], 0x67);
  EXPECT_EQ(uuid->bytes[15], 0xc8);
}

TEST(Uuid, RefusesEverythingElseWithTheParsingPrefix) {
  // Many of these have an accepted length, so a check of the length alone would let them through.
  // The round brackets give 38 characters, as braces do, and the last text is exactly 36 bytes
  // because its é takes two. The urn prefix is accepted only before the hyphenated form, not
  // before bare digits.
  const char* bad[] = {
      "",
      "67e55044-10b1-426f-9247-bb680e5fe0c",     // 35
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",   // leading space, 37
      "67e55044-10b1-426f-9247-bb680e5fe0c8 ",   // trailing space
      "67e55044x10b1-426f-9247-bb680e5fe0c8",    // wrong separator
      "67e5504-410b1-426f-9247-bb680e5fe0c8",    // hyphen moved
      "67e55044-10b1-426f-9247-bb680e5fe0cg",    // not hex
      "67e5504410b1426f9247bb680e5fe0cg",        // not hex, simple form
      "67e55044-10b1-426f-9247bb680e5fe0c8-",    // hyphen moved to the end
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",  // wrong braces
      "{67e55044-10b1-426f-9247-bb680e5fe0c8",   // 37
      "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
      "urn:uuix:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "+7e55044-10b1-426f-9247-bb680e5fe0c8",
      "67e55044-10b1-426f-9247-bb680e5f\xc3\xa9" "c8",
  };
  for (const char* text : bad) {
    auto uuid = parse_uuid(text);
    ASSERT_FALSE(uuid) << text;
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(uuid.error().rfind("UUID parsing failed: ", 0), 0u) << uuid.error();
  }
}

// Stricter than parse_uuid: the bare, braced and urn forms it takes are refused here, though upper
// case digits still pass.
TEST(Uuid, HyphenatedParserAcceptsOnlyThe36CharacterForm) {
  EXPECT_TRUE(parse_uuid_hyphenated(kCanonical));
  EXPECT_TRUE(parse_uuid_hyphenated("67E55044-10B1-426F-9247-BB680E5FE0C8"));
  EXPECT_FALSE(parse_uuid_hyphenated("67e5504410b1426f9247bb680e5fe0c8"));
  EXPECT_FALSE(parse_uuid_hyphenated("{67e55044-10b1-426f-9247-bb680e5fe0c8}"));
  EXPECT_FALSE(parse_uuid_hyphenated("urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"));
}

TEST(Uuid, VersionFourHasVersionAndVariantBitsAndDiffers) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto uuid = new_uuid_v4();
    ASSERT_TRUE(uuid);
    // Version 4 is the high half of byte 6, and the variant is the top two bits of byte 8, binary
    // 10. In the text byte 6 begins at index 14, after 12 digits and 2 hyphens, and byte 8 at
    // index 19, after 16 digits and 3 hyphens. With its top bits fixed, that digit can only be 8,
    // 9, a or b.
    EXPECT_EQ(uuid->bytes[6] >> 4, 4);
    EXPECT_EQ(uuid->bytes[8] >> 6, 2);
    const std::string text = to_string(*uuid);
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(to_string(*parse_uuid_hyphenated(text)), text);
    for (char c : text) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Random, FillsLargeBuffersAndDiffers) {
  auto a = random_bytes(1 << 20);
  auto b = random_bytes(1 << 20);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 1u << 20);
  EXPECT_NE(*a, *b);
  // Every byte value appears in a megabyte of good random data.
  std::set<std::uint8_t> values(a->begin(), a->end());
  // Each value is expected about 4096 times in 1,048,576 bytes, so a missing one points to a
  // broken source and not to chance.
  EXPECT_EQ(values.size(), 256u);
  // Asking for no bytes succeeds with an empty buffer and is not an error.
  EXPECT_TRUE(random_bytes(0)->empty());
}

TEST(Random, AlphanumericNamesUseTheWholeAlphabetOnly) {
  std::set<char> used;
  for (int i = 0; i < 400; ++i) {
    auto name = random_alnum(6);
    ASSERT_TRUE(name);
    ASSERT_EQ(name->size(), 6u);
    for (char c : *name) {
      // The ranges are spelt out so that the test does not depend on the locale. Together with the
      // count of 62 after the loop they show that nothing outside the alphabet appears and nothing
      // in it is left out.
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << c;
      used.insert(c);
    }
  }
  EXPECT_EQ(used.size(), 62u);  // 2400 draws: missing one of 62 is vanishingly unlikely
  EXPECT_NE(*random_alnum(16), *random_alnum(16));
  EXPECT_NE(*random_u64(), *random_u64());
}

}  // namespace
}  // namespace tolvek::base
