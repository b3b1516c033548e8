// The package download: progress events, the stall watch, verification before anything is stored,
// and the state after each ending.
#include <gmock/gmock.h>

#include "updater_fixture.hpp"

namespace tolvek::app_updates::test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Takes a package download from a stored offer to each of its endings and compares the events, the
// returned version or error, the cache files and the state. pending() publishes a release with a
// chosen way of serving it and checks once; download() then works from the offer that check
// stored, and refuses when there is none. Events arrive as JSON texts in the order they were sent.
// The final test uses no server: it hands failed check results straight to the function that
// decides whether an earlier offer may still be downloaded.
class UpdateDownload : public UpdaterTest {
 protected:
  // Offers 0.4.0 served as `serving`, and checks once so that the offer is pending.
  FakePlatform::UpdateRelease pending(FakePlatform::PackageServing serving, std::size_t piece = 64 * 1024) {
    auto release = offer("0.4.0", tree_of_version("0.4.0"));
    release.serving = serving;
    release.piece = piece;
    // The changes above were made to a local copy, so the release has to be published again before
    // the check and the download can see them.
    fake_.set_update_release(release);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this method
    // returns the release.
    EXPECT_TRUE(check());
    return release;
  }

  // The chunk lengths of the Progress events, after checking the events' order and framing.
  static std::uint64_t progress_total(const std::vector<std::string>& events) {
    std::uint64_t total = 0;
    // The first and last events are left to the caller, which compares them as text. With Started,
    // Progress, Progress, Finished the loop visits 1 and 2. Writing i + 1 < size() also holds for
    // an empty list, where size() - 1 would wrap around.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      const auto event = json::from_text<DownloadEvent>(events[i]);
      EXPECT_TRUE(event && std::holds_alternative<DownloadProgress>(event->value)) << events[i];
      // The condition is repeated because a failed EXPECT does not stop the loop, and std::get on
      // another alternative would throw.
      if (event && std::holds_alternative<DownloadProgress>(event->value))
        total += std::get<DownloadProgress>(event->value).data.chunk_length;
    }
    return total;
  }

  std::size_t package_requests() { return fake_.count("GET", FakePlatform::kUpdatePackageRoute); }
};

TEST_F(UpdateDownload, ASuccessfulDownloadReportsEveryChunkAndStoresTheVerifiedPackage) {
  for (const auto serving : {FakePlatform::PackageServing::whole, FakePlatform::PackageServing::without_length}) {
    // The previous pass left a verified package: the check in pending() would adopt it, and the
    // download would return at once without events. On the first pass there is nothing to remove,
    // which is not an error.
    std::filesystem::remove(cache_file().parent_path() / "pending-update.bin");
    set_state(std::nullopt);
    const auto release = pending(serving, 16 * 1024);
    std::vector<std::string> events;
    const auto downloaded = download(&events);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(*downloaded, "0.4.0");
    // At least Started, one Progress and Finished.
    ASSERT_GE(events.size(), 3u);
    // A server that states no length gives null here, while the chunk lengths must still add up to
    // the whole package.
    const std::string length = serving == FakePlatform::PackageServing::whole ? std::to_string(release.package.size()) : "null";
    EXPECT_EQ(events.front(), R"({"event":"Started","data":{"contentLength":)" + length + "}}");
    EXPECT_EQ(events.back(), R"({"event":"Finished"})");
    EXPECT_EQ(progress_total(events), release.package.size());
    EXPECT_EQ(tolvek::test::read_text(cache_file()), release.package);
    EXPECT_FALSE(std::filesystem::exists(cache_tmp()));
    EXPECT_EQ(state(), "downloaded");
  }
  // Downloaded already: the version at once, no event, no request.
  const std::size_t before = package_requests();
  std::vector<std::string> events;
  EXPECT_EQ(download(&events).value_or("failed"), "0.4.0");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(package_requests(), before);
}

TEST_F(UpdateDownload, ABrokenTransferStoresNothingAndLeavesTheOfferAvailable) {
  struct Case {
    const char* name;
    FakePlatform::PackageServing serving;
    bool tamper;
    const char* error_start;
  };
  const Case cases[] = {
      {"cut off half-way", FakePlatform::PackageServing::cut_off, false, "Could not download the update: "},
      {"another package under the signature", FakePlatform::PackageServing::whole, true,
       "The downloaded update does not verify: the signature does not verify"},
  };
  for (const auto& c : cases) {
    set_state(std::nullopt);
    auto release = pending(c.serving);
    if (c.tamper) {
      // One flipped bit keeps the length the same, so only the signature can tell the packages
      // apart.
      release.package[release.package.size() / 2] ^= 0x20;
      fake_.set_update_release(release);
    }
    std::vector<std::string> events;
    const auto downloaded = download(&events);
    ASSERT_FALSE(downloaded) << c.name;
    EXPECT_THAT(downloaded.error(), StartsWith(c.error_start)) << c.name;
    // In the tampered case every byte arrives, so this also shows that Finished waits for the
    // verification.
    EXPECT_TRUE(events.empty() || events.back() != R"({"event":"Finished"})") << c.name;
    EXPECT_FALSE(std::filesystem::exists(cache_file())) << c.name;
    EXPECT_EQ(state(), "available") << c.name;
  }
}

TEST_F(UpdateDownload, AStalledServerIsGivenUpAndTheDownloadCanStartOver) {
  // The watch counts from the request's start: the limit must leave a loaded machine time to connect and
  // receive the first bytes, which the test expects to see as progress before the stall.
  store_->timing.stall_timeout = std::chrono::milliseconds(3000);
  auto release = pending(FakePlatform::PackageServing::stalled);
  std::vector<std::string> events;
  const auto stalled = download(&events);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "`UPDATE_DOWNLOAD_STALLED`");
  // Some event must have come before the stall, or the test would only have seen a server that
  // never answered.
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back(), R"({"event":"Finished"})");
  EXPECT_EQ(state(), "available");
  EXPECT_FALSE(std::filesystem::exists(cache_file()));

  // The retry is not about stalling: a loaded machine may well take 400 ms for its first chunk.
  store_->timing.stall_timeout = std::chrono::seconds(60);
  // No second check is needed: the stall left the offer available, and the release keeps its
  // package and signature.
  release.serving = FakePlatform::PackageServing::whole;
  fake_.set_update_release(release);
  const auto again = download();
  EXPECT_TRUE(again) << again.error();
  EXPECT_EQ(again.value_or("failed"), "0.4.0");
}

TEST_F(UpdateDownload, ASlowServerThatKeepsSendingIsNeverTakenForAStall) {
  store_->timing.stall_timeout = std::chrono::milliseconds(2000);
  // pending() has no parameter for a delay between pieces, so its steps are repeated here with
  // one.
  auto release = offer("0.4.0", tree_of_version("0.4.0"));
  release.piece = release.package.size() / 12 + 1;
  release.piece_delay = std::chrono::milliseconds(150);  // the whole transfer takes longer than the limit
  fake_.set_update_release(release);
  ASSERT_TRUE(check());
  EXPECT_EQ(download().value_or("failed"), "0.4.0");
}

TEST_F(UpdateDownload, AStoreThatCannotBeWrittenLeavesTheCacheAsItWas) {
  pending(FakePlatform::PackageServing::whole);
  std::filesystem::create_directories(cache_tmp());  // the ".tmp" file cannot be made
  // Written only after pending(), whose check would have removed a file that the offer's signature
  // does not cover.
  tolvek::test::write_text(cache_file(), "what was there");
  const auto downloaded = download();
  ASSERT_FALSE(downloaded);
  // Opening a folder for writing fails with EISDIR, and the error is the system's plain text for
  // it.
  EXPECT_EQ(downloaded.error(), base::os_error_text(EISDIR));
  EXPECT_EQ(tolvek::test::read_text(cache_file()), "what was there");
  EXPECT_EQ(state(), "available");
}

TEST_F(UpdateDownload, NothingPendingOrAlreadyDownloading) {
  EXPECT_EQ(download().error(), "there is no pending update");
  set_state(UpdateDownloading{});
  EXPECT_EQ(download().error(), "the pending update is already downloading");
  // The refusal must not touch the state, which belongs to the download already under way.
  EXPECT_EQ(state(), "downloading");
}

TEST_F(UpdateDownload, AfterAFailedCheckOnlyAnUnreachableServerLetsAnEarlierOfferBeDownloaded) {
  const OfferedUpdate offered{"0.4.0", "0.3.17", "sig", "https://x.test/p", ""};
  const UpdaterError unreachable{"Could not fetch the update manifest", {"Could not connect"}, true};
  const UpdaterError unreadable{"The update manifest cannot be read", {}, false};
  struct Case {
    const char* name;
    std::optional<PendingUpdateState> state;
    UpdaterError error;
    bool go_on;
  };
  // Two conditions have to hold together: the failure is a network one and the state is available.
  // A package already downloaded is refused here too; install_update_without_check is the
  // counterpart that accepts it.
  const Case cases[] = {
      {"unreachable, offer available", UpdateAvailable{offered}, unreachable, true},
      {"unreachable, nothing pending", std::nullopt, unreachable, false},
      {"unreachable, downloaded", UpdateDownloaded{offered}, unreachable, false},
      {"not a network failure", UpdateAvailable{offered}, unreadable, false},
  };
  for (const auto& c : cases) {
    set_state(c.state);
    const Status status = download_update_without_check(std::unexpected(c.error), *store_);
    EXPECT_EQ(static_cast<bool>(status), c.go_on) << c.name;
    if (!status) {
      // The refusal repeats the check's own error with its causes, here "Could not fetch the
      // update manifest: Could not connect" for the unreachable cases.
      EXPECT_EQ(status.error(), error_chain_text(c.error)) << c.name;
    }
  }
  // A check that succeeded is let through even when it found nothing newer.
  EXPECT_TRUE(download_update_without_check(UpdateCheckResult{UpToDate{}}, *store_));
}

}  // namespace
}  // namespace tolvek::app_updates::test
