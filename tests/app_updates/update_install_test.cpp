// Installing the downloaded update over the installed tree and restarting into it, and every way
// the installation refuses, each leaving the running tree as it was.
#include <gmock/gmock.h>

#include <stdexcept>

#include "diagnostics/report_client.hpp"
#include "updater_fixture.hpp"

namespace tolvek::app_updates::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Installs a package over an installed tree and compares the whole tree, its neighbours in the
// parent folder, the cache file, the state, the noted shutdown steps and the queued reports. The
// usual path is offer(), check(), download(), install(), but install() checks again by itself and
// downloads what is still missing. How far a refusal rolls back depends on its cause: the state
// falls to available or stays downloaded, and the package is deleted or kept. Reports are queued
// between SetUp and TearDown, and reading them through reports() uses them up.
class UpdateInstall : public UpdaterTest {
 protected:
  void SetUp() override { diagnostics::bind_report_client({.release = "tolvek@0.3.17", .environment = "production"}); }
  void TearDown() override { diagnostics::unbind_report_client(); }

  // The messages of the reports queued so far, with their "error" property when they have one.
  static std::vector<std::string> reports() {
    std::vector<std::string> out;
    // Taking the reports empties the queue, so a caller can discard the result to start afresh
    // before the step it wants to observe.
    for (const auto& report : diagnostics::take_queued_reports()) {
      std::string line = report.message;
      // A report without an "operation" context, or without "error" in it, yields its message
      // alone; otherwise the two are joined by a space, as in "UPDATE_VERSION_REJECTED " followed
      // by the error.
      if (auto it = report.contexts.find("operation"); it != report.contexts.end())
        if (const auto* error = it->value().as_object().if_contains("error")) line += " " + std::string(error->as_string());
      out.push_back(line);
    }
    return out;
  }

  // Anything beside the tree counts as a leftover, so the parent folder must hold nothing else.
  // The iteration order is unspecified, which is why callers only ask whether the list is empty.
  std::vector<std::string> staging_leftovers() {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(tree_.parent_path()))
      if (entry.path() != tree_) found.push_back(entry.path().filename().string());
    return found;
  }
};

TEST_F(UpdateInstall, TheNewTreeReplacesTheOldOneAndTheProgramRestartsFromIt) {
  offer("0.4.0", tree_of_version("0.4.0"));
  // Not downloaded yet: the installation downloads it first.
  ASSERT_TRUE(check());
  const Status installed = install();
  ASSERT_TRUE(installed) << installed.error();
  // Comparing whole trees catches old files left behind as well as new ones missing.
  EXPECT_EQ(read_tree(tree_), tree_of_version("0.4.0"));
  EXPECT_TRUE(staging_leftovers().empty());
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
  EXPECT_EQ(state(), "none");
  // ElementsAre fixes the order and the number of steps: the restart comes last, and from the
  // program inside the replaced tree.
  EXPECT_THAT(notes(), ElementsAre("geometry", "speech", "crash reports", "restart " + (tree_ / "bin/tolvek").string()));
  EXPECT_TRUE(reports().empty());
}

TEST_F(UpdateInstall, ARefusedVersionDeletesThePackageAndNeedsANewDownload) {
  struct Case {
    const char* comment;
    const char* error_start;
  };
  const Case cases[] = {
      {"version:0.4.1", "UPDATE_VERSION_MISMATCH: the archive is 0.4.1, the release is 0.4.0"},
      {"version:0.3.17", "UPDATE_VERSION_MISMATCH: the archive is 0.3.17, the release is 0.4.0"},
      {"timestamp:1765900000", "UPDATE_VERSION_UNREADABLE: the trusted comment names no version"},
  };
  for (const auto& c : cases) {
    auto release = offer("0.4.0", tree_of_version("0.4.0"));
    // The package is signed again with the chosen trusted comment, so the signature is valid and
    // the download succeeds. Only the version named in the comment is wrong, or absent in the
    // third case, and that is found at installation.
    release.signature = sign(release.package, c.comment);
    fake_.set_update_release(release);
    set_state(std::nullopt);
    ASSERT_TRUE(check());
    ASSERT_TRUE(download());
    (void)reports();
    const Status installed = install();
    ASSERT_FALSE(installed) << c.comment;
    EXPECT_THAT(installed.error(), StartsWith(c.error_start));
    EXPECT_EQ(read_tree(tree_), tree_of_version("0.3.17"));
    EXPECT_TRUE(staging_leftovers().empty());
    // The package goes and the state falls back to available, so another attempt has to download
    // again. A package with an incomplete tree, tested further down, is kept instead.
    EXPECT_FALSE(std::filesystem::exists(cache_file()));
    EXPECT_EQ(state(), "available");
    const auto sent = reports();
    ASSERT_FALSE(sent.empty()) << c.comment;
    EXPECT_EQ(sent.back(), "UPDATE_VERSION_REJECTED " + installed.error());
  }
  // Checked after all the cases: no refusal got as far as saving the window frame or stopping
  // anything.
  EXPECT_TRUE(notes().empty());
}

TEST_F(UpdateInstall, APackageThatNoLongerVerifiesStaysInPlaceWithoutAReport) {
  const auto release = offer("0.4.0", tree_of_version("0.4.0"));
  ASSERT_TRUE(check());
  ASSERT_TRUE(download());
  // Changed after the download; the state still says downloaded, so only the installation reads it.
  std::string changed = release.package;
  // A single bit changes and the length stays, so nothing but the signature check can notice.
  changed[changed.size() / 3] ^= 0x01;
  tolvek::test::write_text(cache_file(), changed);
  const Status installed = install();
  ASSERT_FALSE(installed);
  EXPECT_THAT(installed.error(), HasSubstr("the signature does not verify"));
  // The installation leaves the file where it is, while a check that reads a cached package not
  // covered by the signature removes it. The state still drops to available, so a new download is
  // possible.
  EXPECT_EQ(tolvek::test::read_text(cache_file()), changed);
  EXPECT_EQ(state(), "available");
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(read_tree(tree_), tree_of_version("0.3.17"));
}

TEST_F(UpdateInstall, APackageThatIsNotAWholeTreeLeavesTheTreeAndTheDownloadAsTheyWere) {
  struct Case {
    const char* name;
    TreeFiles files;
    const char* error;
  };
  // Each tree lacks exactly one required file, so each error can only come from that file.
  TreeFiles without_program = tree_of_version("0.4.0");
  without_program.erase("bin/tolvek");
  TreeFiles without_library = tree_of_version("0.4.0");
  without_library.erase(std::string(kAppLibraryInTree));
  TreeFiles without_pdf_library = tree_of_version("0.4.0");
  without_pdf_library.erase(std::string(kPdfTextLibraryInTree));
  TreeFiles without_marker = tree_of_version("0.4.0");
  without_marker.erase(std::string(kInstalledTreeMarker));
  const Case cases[] = {
      {"no program", without_program, "the update package holds no program at bin/tolvek"},
      {"no application library", without_library,
       "the update package holds no application library at lib/tolvek/libtolvek-app.so"},
      {"no PDF text library", without_pdf_library,
       "the update package holds no PDF text library at lib/tolvek/libtolvek-pdf-text.so"},
      {"no marker", without_marker, "the update package has no .tolvek-installed-tree file"},
  };
  for (const auto& c : cases) {
    offer("0.4.0", c.files);
    // With no state, the check reads the package cached by the previous case, finds that this
    // case's signature does not cover it and removes it. Only then does download() fetch this
    // case's tree.
    set_state(std::nullopt);
    ASSERT_TRUE(check());
    ASSERT_TRUE(download());
    const Status installed = install();
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_EQ(read_tree(tree_), tree_of_version("0.3.17")) << c.name;
    EXPECT_TRUE(staging_leftovers().empty()) << c.name;
    // Unlike a version refusal, this one leaves both the package and the downloaded state alone.
    EXPECT_EQ(state(), "downloaded") << c.name;
    EXPECT_TRUE(std::filesystem::exists(cache_file())) << c.name;
  }
}

TEST_F(UpdateInstall, WithTheServerOutOfReachADownloadedUpdateIsInstalledAndNothingElse) {
  offer("0.4.0", tree_of_version("0.4.0"));
  ASSERT_TRUE(check());
  // Nobody listens at this address, so the check inside install() fails as a network failure.
  manifest_url_ = "https://127.0.0.1:1/linux-latest.json";
  // Available only: the check's failure stands.
  Status installed = install();
  ASSERT_FALSE(installed);
  // With the cause, as the check's own answer has it.
  EXPECT_THAT(installed.error(), testing::StartsWith("Could not fetch the update manifest: "));
  EXPECT_EQ(state(), "available");
  manifest_url_.clear();
  ASSERT_TRUE(download());
  // Out of reach again before the second attempt: the check fails as before, and only the
  // downloaded state lets the installation go on.
  manifest_url_ = "https://127.0.0.1:1/linux-latest.json";
  installed = install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_tree(tree_), tree_of_version("0.4.0"));
}

TEST_F(UpdateInstall, NoOfferNoInstallation) {
  EXPECT_EQ(install().error(), "there is no pending update");
  EXPECT_EQ(read_tree(tree_), tree_of_version("0.3.17"));
  // The manifest no longer offers what was downloaded: the check clears it.
  set_state(UpdateDownloaded{{"0.4.0", "0.3.17", "sig", "https://x.test/p", ""}});
  EXPECT_EQ(install().error(), "there is no pending update");
  EXPECT_EQ(state(), "none");
}

TEST_F(UpdateInstall, AFailedStepOnThePendingUpdateLeavesEveryUpdateCommandRefused) {
  const OfferedUpdate offered{"0.4.0", "0.3.17", "sig", "https://x.test/p", ""};
  set_state(UpdateDownloaded{offered});
  // Throws while the lock on the pending update is held. with_locked passes the exception on and
  // leaves the store marked as poisoned, and later users of the state get an error text instead of
  // access.
  const auto failing = [](std::optional<PendingUpdateState>&) { throw std::runtime_error("step failed"); };
  EXPECT_THROW((void)store_->state.with_locked(failing), std::runtime_error);
  ASSERT_TRUE(store_->state.poisoned());

  const std::string poisoned(kPendingUpdateLockPoisoned);
  // A check that finds nothing and one that finds an offer both stop at the lock.
  for (const bool offering : {false, true}) {
    if (offering) offer("0.4.0", tree_of_version("0.4.0"));
    else fake_.set_update_release(std::nullopt);
    const auto checked = check();
    ASSERT_FALSE(checked) << offering;
    EXPECT_EQ(checked.error().message, poisoned) << offering;
    // Were this a network failure, callers could take it as leave to go on with an earlier offer.
    EXPECT_FALSE(checked.error().network_failure) << offering;
  }
  EXPECT_EQ(download().error(), poisoned);
  EXPECT_EQ(install().error(), poisoned);
  // With a downloaded offer stored, this error would normally let the installation go on. Both
  // functions must stop at the lock all the same and answer with its message, not with the failure
  // of the check.
  const UpdaterError unreachable{"Could not fetch the update manifest", {}, true};
  EXPECT_EQ(download_update_without_check(std::unexpected(unreachable), *store_).error(), poisoned);
  EXPECT_EQ(install_update_without_check(std::unexpected(unreachable), *store_).error(), poisoned);

  // The value is unchanged: the failed step damaged nothing, and none of the refused commands
  // altered it.
  EXPECT_EQ(state(), "downloaded");
  EXPECT_EQ(read_tree(tree_), tree_of_version("0.3.17"));
  EXPECT_TRUE(notes().empty());
}

TEST_F(UpdateInstall, AFrameThatCannotBeSavedIsLoggedAndTheUpdateGoesOn) {
  // Makes the first shutdown step fail; the installation must treat that as something to report,
  // not as a reason to stop.
  geometry_ = fail("the settings file is read-only");
  offer("0.4.0", tree_of_version("0.4.0"));
  ASSERT_TRUE(check());
  ASSERT_TRUE(install());
  // The failed step is noted because it was attempted, and the rest follow in the usual order.
  EXPECT_THAT(notes(), ElementsAre("geometry", "speech", "crash reports", "restart " + (tree_ / "bin/tolvek").string()));
  const auto sent = reports();
  // Exactly one: the rest of a successful installation reports nothing.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], "Could not save window geometry before updating: the settings file is read-only");
}

}  // namespace
}  // namespace tolvek::app_updates::test
