// Provider keys on the real Secret Service (gnome-keyring on the test's own session bus).
#include <gtest/gtest.h>

#include "providers/byok_credentials.hpp"
#include "providers/provider_fixture.hpp"
#include "providers/provider_model_bodies.hpp"
#include "support/process.hpp"

namespace tolvek::providers {
namespace {

using tolvek::test::run_process;
namespace bj = boost::json;

// Passing true keeps the scripted back end out, so the commands reach the session's Secret
// Service. The tests look at the result from outside with secret-tool, which shares no cache with
// the store.
class KeyringTest : public test::ProviderTest {
 protected:
  KeyringTest() : test::ProviderTest(true) {}
  static std::string lookup(const std::string& entry) {
    auto seen = run_process({"secret-tool", "lookup", "service", test::kNamespace, "account", entry});
    return seen.exit_code == 0 ? seen.out : std::string("<none>");
  }
};

TEST_F(KeyringTest, KeysAreSavedReadBackUsedAndRemoved) {
  // The spaces around the key are trimmed before it is saved. What is left is "sk-ring-" plus one
  // check mark: 9 characters, although the check mark takes three bytes in UTF-8.
  auto view = value_of(call("byok_save_api_key", bj::object{{"provider", "openai"}, {"apiKey", " sk-ring-\xE2\x9C\x93 "}}));
  EXPECT_EQ(provider_view(view, "openai").at("apiKeyLength"), 9);
  EXPECT_EQ(lookup("openai"), "sk-ring-\xE2\x9C\x93");
  EXPECT_EQ(test::read_text(path_).find("sk-ring"), std::string::npos);

  // A fresh process (an empty key cache) reads the key from the keyring and uses it.
  auto fresh = std::make_shared<ByokStore>(store_->client());
  EXPECT_EQ(byok_read_api_key(app_, *fresh, records::AiProvider::openai).value(), "sk-ring-\xE2\x9C\x93");
  server_.add_answer("GET", "/v1/models", tolvek::test::text_answer(200, "application/json", test::openai_models_body()));
  EXPECT_EQ(call("byok_list_models", bj::object{{"provider", "openai"}}).json,
            R"(["chatgpt-4o-latest","gpt-5.6","o3-mini"])");
  EXPECT_EQ(server_.requests().back().header("authorization"), "Bearer sk-ring-\xE2\x9C\x93");

  view = value_of(call("byok_remove_api_key", bj::object{{"provider", "openai"}}));
  EXPECT_EQ(provider_view(view, "openai").at("apiKeyConfigured"), false);
  EXPECT_EQ(lookup("openai"), "<none>");
  // A new store again: the old one could answer from its key cache, while this one has to find
  // that the keyring has no entry.
  auto empty = std::make_shared<ByokStore>(store_->client());
  EXPECT_FALSE(byok_read_api_key(app_, *empty, records::AiProvider::openai).value());
}

TEST_F(KeyringTest, PlainTextKeysMoveIntoTheKeyringAtStartUpAndAllKeysCanBeRemoved) {
  // The settings field is alibabaUsGlobal and the provider id is alibaba, but the keyring entry is
  // named alibaba-us-global.
  test::write_text(path_, R"({"credentialService":")" + test::kNamespace +
                              R"(","activeProvider":"alibaba","alibabaUsGlobal":{"apiKey":"ali-plain"}})");
  ASSERT_TRUE(byok_migrate_legacy_keys_at_startup(app_, *store_));
  EXPECT_EQ(lookup("alibaba-us-global"), "ali-plain");
  EXPECT_EQ(test::read_text(path_).find("ali-plain"), std::string::npos);

  // secret-tool takes the secret from its standard input, not from an argument. The entry is made
  // behind the store's back, so no cache knows of it.
  ASSERT_EQ(run_process({"secret-tool", "store", "--label=seed", "service", test::kNamespace, "account", "groq"},
                        "gsk-seeded")
                .exit_code,
            0);
  // A key stored with secret-tool (as the README says) is the one a request uses.
  test::write_text(path_, R"({"activeProvider":"groq"})");
  auto target = resolve_request_target(app_);
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->target.api_key, "gsk-seeded");
  // The file names no model, so this is the default one for Groq.
  EXPECT_EQ(target->target.model, "qwen/qwen3.6-27b");

  // Works from the application identifier alone, without an App or a store, and removes the
  // migrated key as well as the one seeded from outside.
  ASSERT_TRUE(byok_remove_all_credentials(test::kIdentifier));
  EXPECT_EQ(lookup("groq"), "<none>");
  EXPECT_EQ(lookup("alibaba-us-global"), "<none>");
}

}  // namespace
}  // namespace tolvek::providers
