// The owner of one secret text: known to the scrubbing exactly while some holder holds it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "diagnostics/held_secret.hpp"
#include "diagnostics/scrub.hpp"

namespace tolvek::diagnostics {
namespace {

// Texts that no credential rule recognises, so that only their being held filters them.
const std::string kFirst = "held-secret-first-value-0001";
const std::string kSecond = "held-secret-second-value-0002";

bool known(const std::string& text) { return redact_secrets("detail " + text) == "detail [Filtered]"; }

TEST(HeldSecret, IsKnownWhileHeldAndForgottenAfter) {
  ASSERT_FALSE(known(kFirst));
  {
    const HeldSecret held(kFirst);
    EXPECT_TRUE(known(kFirst));
    EXPECT_EQ(held.text(), kFirst);
  }
  EXPECT_FALSE(known(kFirst));
  const HeldSecret nothing;
  EXPECT_TRUE(nothing.empty());
}

TEST(HeldSecret, TwoHoldersOfOneTextKeepItUntilBothAreGone) {
  std::optional<HeldSecret> one(std::in_place, kFirst);
  std::optional<HeldSecret> two(std::in_place, kFirst);
  one.reset();
  EXPECT_TRUE(known(kFirst));
  two.reset();
  EXPECT_FALSE(known(kFirst));
  // A holder beside a plain remembering of the same text (as the key store does) leaves it to that.
  remember_secret(kFirst);
  { const HeldSecret held(kFirst); }
  EXPECT_TRUE(known(kFirst));
  forget_secret(kFirst);
  EXPECT_FALSE(known(kFirst));
}

TEST(HeldSecret, AMovedTextIsForgottenOnceByItsLastHolder) {
  std::optional<HeldSecret> source(std::in_place, kFirst);
  std::optional<HeldSecret> moved(std::in_place, std::move(*source));
  EXPECT_TRUE(source->empty());
  source.reset();  // the emptied holder forgets nothing
  EXPECT_TRUE(known(kFirst));
  EXPECT_EQ(moved->text(), kFirst);
  // A second holder of the same text shows that the move did not forget it once too many.
  const HeldSecret other(kFirst);
  moved.reset();
  EXPECT_TRUE(known(kFirst));
}

struct Replacement {
  const char* what;
  std::string before;
  std::string after;
};

void PrintTo(const Replacement& r, std::ostream* out) { *out << r.what; }

class HeldSecretReplacement : public testing::TestWithParam<Replacement> {};

// Assigning a holder forgets the text held before and keeps the new one, also when both are the same.
TEST_P(HeldSecretReplacement, ForgetsTheOldTextAndKeepsTheNew) {
  const Replacement& r = GetParam();
  {
    HeldSecret held(r.before);
    held = HeldSecret(r.after);
    EXPECT_EQ(held.text(), r.after);
    if (!r.after.empty()) {
      EXPECT_TRUE(known(r.after));
    }
    if (!r.before.empty() && r.before != r.after) {
      EXPECT_FALSE(known(r.before));
    }
  }
  EXPECT_FALSE(known(r.before.empty() ? r.after : r.before));
  EXPECT_FALSE(known(r.after.empty() ? r.before : r.after));
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldSecretReplacement,
                         testing::Values(Replacement{"another", kFirst, kSecond}, Replacement{"same", kFirst, kFirst},
                                         Replacement{"into_empty", std::string(), kSecond},
                                         Replacement{"by_empty", kFirst, std::string()}));

}  // namespace
}  // namespace tolvek::diagnostics
