// The update check against the fake platform's manifest: what it answers, what it keeps in the
// pending update, and what it does with a package already in the cache.
#include <gmock/gmock.h>

#include "updater_fixture.hpp"

namespace tolvek::app_updates::test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Runs the update check against the fake platform's manifest and compares the answer as JSON text,
// the name of the stored state and the two cache files. A test publishes a release with offer(),
// injects a fault or seeds a state, then goes through answer_text() or check(). State and cache
// carry over from one check to the next inside a test, so the order of steps matters: several
// expectations rest on what the previous check left. The closing test needs no fixture and covers
// how an error's causes are joined into one text.
class UpdateCheck : public UpdaterTest {
 protected:
  // Folds success and failure into one string, so that a single comparison covers both; the
  // "error: " prefix cannot be mistaken for a JSON answer. Only the message goes in: tests that
  // need the causes call error_chain_text() on the error itself.
  std::string answer_text() {
    auto checked = check();
    if (!checked) return "error: " + checked.error().message;
    return json::to_text(*checked);
  }
};

TEST_F(UpdateCheck, NothingNewerClearsTheStateAndBothCacheFiles) {
  std::filesystem::create_directories(cache_file().parent_path());
  tolvek::test::write_text(cache_file(), "old");
  tolvek::test::write_text(cache_tmp(), "half");
  // An earlier offer is seeded so that "none" below proves the check cleared it, not that there
  // was never one.
  set_state(UpdateAvailable{{"0.3.18", "0.3.17", "sig", "https://x.test/p", ""}});
  // No release at all (204), then releases that are not newer.
  EXPECT_EQ(answer_text(), R"({"status":"upToDate"})");
  EXPECT_EQ(state(), "none");
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
  EXPECT_FALSE(std::filesystem::exists(cache_tmp()));
  // None of these beats the running 0.3.17 by semantic version order: the first is equal, the
  // second older, build metadata such as +build.2 does not count, and the pre-release -rc.1 sorts
  // before 0.3.17 itself.
  for (const char* version : {"0.3.17", "0.3.16", "0.3.17+build.2", "0.3.17-rc.1"}) {
    offer(version, tree_of_version(version));
    EXPECT_EQ(answer_text(), R"({"status":"upToDate"})") << version;
  }
  // Every manifest request asks past caches.
  const auto sent = fake_.requests();
  // Without this the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(sent.empty());
  for (const auto& request : sent) EXPECT_EQ(request.header("Cache-Control"), "no-cache") << request.target;
}

TEST_F(UpdateCheck, ANewerReleaseIsOfferedAndAdoptedOnceDownloaded) {
  offer("0.4.0", tree_of_version("0.4.0"));
  EXPECT_EQ(answer_text(), R"({"status":"available","update":{"downloaded":false,"version":"0.4.0"}})");
  EXPECT_EQ(state(), "available");
  ASSERT_TRUE(download());
  EXPECT_EQ(answer_text(), R"({"status":"available","update":{"downloaded":true,"version":"0.4.0"}})");
  // The same offer again is answered from the state without reading the file: a file that would
  // no longer verify still counts as downloaded.
  tolvek::test::write_text(cache_file(), "replaced");
  EXPECT_EQ(answer_text(), R"({"status":"available","update":{"downloaded":true,"version":"0.4.0"}})");
  // Gone in between: available again.
  std::filesystem::remove(cache_file());
  EXPECT_EQ(answer_text(), R"({"status":"available","update":{"downloaded":false,"version":"0.4.0"}})");
  // The state itself stepped back from downloaded, not just the answer, so the package can be
  // downloaded again.
  EXPECT_EQ(state(), "available");
}

TEST_F(UpdateCheck, ACachedPackageIsAdoptedAfterARestartOnlyWhenItVerifies) {
  const auto release = offer("0.4.0", tree_of_version("0.4.0"));
  std::filesystem::create_directories(cache_file().parent_path());
  // The package is placed by hand with no state set, as a restart would leave it. The check has to
  // verify it against the offer's signature before it may report it as downloaded.
  tolvek::test::write_text(cache_file(), release.package);
  EXPECT_EQ(answer_text(), R"({"status":"available","update":{"downloaded":true,"version":"0.4.0"}})");
  EXPECT_EQ(state(), "downloaded");

  // A package of an older offer is stale: removed, and the offer is not downloaded.
  set_state(std::nullopt);
  // The state had to be reset first: while it says downloaded for this offer, the check answers
  // without reading the file, and the older package would go unnoticed.
  tolvek::test::write_text(cache_file(), package_of(tree_of_version("0.3.99"), "older"));
  EXPECT_EQ(answer_text(), R"({"status":"available","update":{"downloaded":false,"version":"0.4.0"}})");
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
  // The verification removes only the stale package itself.
  tolvek::test::write_text(cache_file(), package_of(tree_of_version("0.3.99"), "older"));
  tolvek::test::write_text(cache_tmp(), "kept");
  // The expected false is a value, not an error: a package that the signature does not cover is an
  // ordinary outcome, and its removal is part of it.
  EXPECT_EQ(verify_cached_update(cache_file(), release.signature, *key_text_), false);
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
  EXPECT_TRUE(std::filesystem::exists(cache_tmp()));
}

TEST_F(UpdateCheck, ACacheFileThatCannotBeReadFailsTheCheckAndChangesNothing) {
  offer("0.4.0", tree_of_version("0.4.0"));
  // An absent file would merely count as not downloaded; a folder makes the read itself fail.
  std::filesystem::create_directories(cache_file());  // a folder where the file belongs
  set_state(UpdateAvailable{{"0.3.18", "0.3.17", "sig", "https://x.test/p", ""}});
  auto checked = check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, base::os_error_text(EINVAL));
  // The flag matters beyond the message: a network failure lets an earlier offer be downloaded
  // without a check, and a local read error must not.
  EXPECT_FALSE(checked.error().network_failure);
  EXPECT_EQ(state(), "available");
  EXPECT_TRUE(std::filesystem::is_directory(cache_file()));
}

TEST_F(UpdateCheck, FailuresTellAServerOutOfReachFromABadManifest) {
  // message_start is compared as a prefix because the causes that follow it come from the
  // transport and vary; network is the expected network_failure flag.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* message_start;
    bool network;
  };
  // The flag is true when no complete answer arrived: no listener, silence, or a body cut short.
  // Once an answer is complete the failure is not a network one, whether its content is unusable
  // or its status is 500.
  const Case cases[] = {
      {"nobody listens", [this] { manifest_url_ = "https://127.0.0.1:1/linux-latest.json"; },
       "Could not fetch the update manifest: ", true},
      {"the manifest never answers",
       [this] {
         // The short limit makes the silent server fail the check after 300 ms.
         store_->timing.manifest_total = std::chrono::milliseconds(300);
         fake_.set_fault("GET", FakePlatform::kUpdateManifestRoute, {.stall = true});
       },
       "Could not fetch the update manifest: ", true},
      {"the manifest is cut off",
       [this] { fake_.set_fault("GET", FakePlatform::kUpdateManifestRoute, {.status = 200, .body = R"({"version":"0.4.0",)", .cut_off = true}); },
       "Could not fetch the update manifest: ", true},
      {"not JSON", [this] { fake_.set_fault("GET", FakePlatform::kUpdateManifestRoute, {.status = 200, .body = "<html>"}); },
       "The update manifest cannot be read: not JSON", false},
      {"no signature",
       [this] {
         fake_.set_fault("GET", FakePlatform::kUpdateManifestRoute,
                         {.status = 200, .body = R"({"version":"0.4.0","url":"https://127.0.0.1/p"})"});
       },
       "The update manifest cannot be read: missing field `signature`", false},
      {"a package over plain http",
       [this] {
         fake_.set_fault("GET", FakePlatform::kUpdateManifestRoute,
                         {.status = 200, .body = R"({"version":"0.4.0","url":"http://127.0.0.1/p","signature":"x"})"});
       },
       "The update manifest cannot be read: the package address http://127.0.0.1/p is not an https address", false},
      {"an unreadable version",
       [this] {
         fake_.set_fault("GET", FakePlatform::kUpdateManifestRoute,
                         {.status = 200, .body = R"({"version":"v0.4","url":"https://127.0.0.1/p","signature":"x"})"});
       },
       "The update manifest's version v0.4 is not a semantic version", false},
      {"a server error", [this] { fake_.set_fault("GET", FakePlatform::kUpdateManifestRoute, {.status = 500, .body = "{}"}); },
       "The update server answered HTTP 500 for the update manifest", false},
  };
  for (const auto& c : cases) {
    // Everything an arrange step may change is put back first, and arrange runs last, or the reset
    // would wipe out what it set up. The cleared address leads back to the fake platform after the
    // first case.
    manifest_url_.clear();
    fake_.clear_faults();
    store_->timing = {};
    set_state(UpdateAvailable{{"0.3.18", "0.3.17", "sig", "https://x.test/p", ""}});
    c.arrange();
    auto checked = check();
    ASSERT_FALSE(checked) << c.name;
    EXPECT_THAT(error_chain_text(checked.error()), StartsWith(c.message_start)) << c.name;
    EXPECT_EQ(checked.error().network_failure, c.network) << c.name << ": " << error_chain_text(checked.error());
    // A failed check must leave the earlier offer in place, whatever the kind of failure.
    EXPECT_EQ(state(), "available") << c.name;
  }
}

TEST_F(UpdateCheck, WithoutAKeyOrAManifestUpdatesAreDisabledAndNothingIsAsked) {
  offer("0.4.0", tree_of_version("0.4.0"));
  key_text_.reset();
  EXPECT_EQ(answer_text(), R"({"status":"disabled"})");
  // The key is put back so that the next disabled answer can only come from the missing manifest
  // source.
  key_text_ = keys_.key_text();
  UpdaterServices services = updater_services();
  services.manifest_source = [](desktop::App&) -> Result<std::optional<ManifestSource>> { return std::nullopt; };
  install_updater_services(services);
  EXPECT_EQ(answer_text(), R"({"status":"disabled"})");
  // Zero covers both disabled checks, although a newer release was on offer the whole time.
  EXPECT_EQ(fake_.count("GET", FakePlatform::kUpdateManifestRoute), 0u);
  // An address that is not https is refused before anything is sent.
  services.manifest_source = [](desktop::App&) -> Result<std::optional<ManifestSource>> {
    return ManifestSource{"http://127.0.0.1:9/linux-latest.json", ""};
  };
  install_updater_services(services);
  EXPECT_THAT(answer_text(), HasSubstr("is not an https address"));
}

TEST(ErrorChainText, CausesAreAppendedUnlessTheTextHoldsThemAlready) {
  // Traced: the first cause is appended after ": ", the empty one adds nothing, and the repeated
  // one is already in the text, so it is left out.
  EXPECT_EQ(error_chain_text({"Could not fetch", {"Timeout was reached", "", "Timeout was reached"}, true}),
            "Could not fetch: Timeout was reached");
  // The message counts as well as the causes: "connection refused" already stands inside it, so
  // only "os error 111" is added.
  EXPECT_EQ(error_chain_text({"error sending request: connection refused", {"connection refused", "os error 111"}, true}),
            "error sending request: connection refused: os error 111");
}

}  // namespace
}  // namespace tolvek::app_updates::test
