// Changes of byok.json from several commands at once: none is lost.
#include <gtest/gtest.h>

#include <thread>

#include "providers/provider_fixture.hpp"

namespace tolvek::providers {
namespace {

namespace bj = boost::json;

// Saves keys and selects providers from ten threads at once through the fixture's command table,
// then reads byok.json back to see that no change was overwritten by another.
class ProviderConcurrencyTest : public test::ProviderTest {};

TEST_F(ProviderConcurrencyTest, KeysSavedAtTheSameTimeAreAllRecorded) {
  const char* providers[] = {"groq", "openai", "openrouter", "gemini", "alibaba"};
  // Each round makes five saves and five selections, so three rounds give the 30 events counted at
  // the end.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> callers;
    // Sized before the threads start: saves fill slots 0 to 4 and selections 5 to 9, so no two
    // threads write the same element and no lock is needed.
    std::vector<test::Answer> answers(std::size(providers) * 2);
    for (std::size_t i = 0; i < std::size(providers); ++i) {
      // The length tells the providers apart: "key-", one digit and "-" make 6 characters, then i
      // + 1 times "x", so groq has 7 and alibaba 11.
      const std::string key = "key-" + std::to_string(round) + "-" + std::string(i + 1, 'x');
      callers.emplace_back([&, i, key] {
        answers[i] = call("byok_save_api_key", bj::object{{"provider", providers[i]}, {"apiKey", key}});
      });
      callers.emplace_back([&, i] {
        answers[std::size(providers) + i] = call("byok_select_provider", bj::object{{"provider", providers[i]}});
      });
    }
    for (auto& t : callers) t.join();
    for (const auto& a : answers) EXPECT_TRUE(a.ok) << a.json;
    auto settings = byok_store_load(app_, *store_);
    ASSERT_TRUE(settings) << settings.error();
    for (std::size_t i = 0; i < std::size(providers); ++i) {
      auto provider = records::ai_provider_from_name(providers[i]).value();
      EXPECT_EQ(records::provider_settings(*settings, provider).api_key_length, 6 + i + 1) << providers[i];
    }
  }
  // Every change was announced.
  EXPECT_EQ(take_events().size(), 30u);
}

}  // namespace
}  // namespace tolvek::providers
