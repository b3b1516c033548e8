// The update commands through the real dispatcher: what the page reads when a check fails, the
// cache's leftovers and modes around a check and a download.
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <boost/json/parse.hpp>

#include "app_updates/cache_files.hpp"
#include "app_updates/update_commands.hpp"
#include "diagnostics/report_client.hpp"
#include "diagnostics/report_hooks.hpp"
#include "support/command_call/command_call.hpp"
#include "updater_fixture.hpp"

namespace tolvek::app_updates::test {
namespace {

using testing::HasSubstr;

class UpdateCommands : public UpdaterTest {
 protected:
  tolvek::test::CommandAnswer call(const std::string& name, boost::json::object args = {}) {
    return tolvek::test::call_command(table_, app_, name, boost::json::value(std::move(args)));
  }

  // The error text the page gets, decoded from its JSON string.
  std::string refusal(const std::string& name, boost::json::object args = {}) {
    const auto answer = call(name, std::move(args));
    EXPECT_FALSE(answer.ok) << name << ": " << answer.json;
    const auto parsed = boost::json::parse(answer.json);
    return parsed.is_string() ? std::string(parsed.as_string()) : answer.json;
  }

  static std::string error_of_last(std::string_view category) {
    std::string found;
    for (const auto& breadcrumb : diagnostics::breadcrumb_journal())
      if (breadcrumb.category == category)
        if (const auto* error = breadcrumb.data.if_contains("error"); error && error->is_string())
          found = std::string(error->as_string());
    return found;
  }

  static unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  desktop::CommandTable table_{update_commands()};
};

TEST_F(UpdateCommands, AFailedCheckTellsThePageItsCause) {
  struct Case {
    const char* name;
    FakePlatform::Fault fault;
    const char* answer;  // the whole answer, or its start when it ends with "…"
  };
  const Case cases[] = {
      {"no package address", {.status = 200, .body = R"({"version":"0.4.0","signature":"x"})"},
       "The update manifest cannot be read: missing field `url`"},
      {"a package over plain http",
       {.status = 200, .body = R"({"version":"0.4.0","url":"http://127.0.0.1/p","signature":"x"})"},
       "The update manifest cannot be read: the package address http://127.0.0.1/p is not an https address"},
      {"the connection dropped", {.status = 200, .body = R"({"version":"0.4.0",)", .cut_off = true},
       "Could not fetch the update manifest: …"},
      {"no answer in time", {.stall = true}, "Could not fetch the update manifest: …"},
  };
  store_->timing.manifest_total = std::chrono::milliseconds(500);
  for (const auto& c : cases) {
    fake_.clear_faults();
    fake_.set_fault("GET", FakePlatform::kUpdateManifestRoute, c.fault);
    const std::string expected = c.answer;
    const std::string text = refusal("check_for_update");
    if (expected.ends_with("…")) {
      const std::string start = expected.substr(0, expected.size() - std::string("…").size());
      EXPECT_TRUE(text.starts_with(start)) << c.name << ": " << text;
      EXPECT_GT(text.size(), start.size()) << c.name << ": the cause is missing";
    } else {
      EXPECT_EQ(text, expected) << c.name;
    }
  }
}

TEST_F(UpdateCommands, DownloadAndInstallAfterAFailedCheckKeepTheCause) {
  // A manifest that cannot be read refuses both commands with its cause.
  fake_.set_fault("GET", FakePlatform::kUpdateManifestRoute,
                  {.status = 200, .body = R"({"version":"0.4.0","url":"http://127.0.0.1/p","signature":"x"})"});
  const std::string unreadable =
      "The update manifest cannot be read: the package address http://127.0.0.1/p is not an https address";
  EXPECT_EQ(refusal("download_update", {{"onEvent", "__CHANNEL__:7"}}), unreadable);
  EXPECT_EQ(refusal("restart_to_update"), unreadable);

  // Out of reach with an earlier offer: the download goes on without the check, and the event that
  // says so carries the cause.
  const OfferedUpdate offered{"0.4.0", "0.3.17", "sig", "https://x.test/p", ""};
  const UpdaterError unreachable{"Could not fetch the update manifest", {"Couldn't connect to server"}, true};
  diagnostics::bind_report_client({.release = "tolvek@0.3.17", .environment = "production"});
  struct Unbind {
    ~Unbind() { diagnostics::unbind_report_client(); }
  } unbind;
  set_state(UpdateAvailable{offered});
  ASSERT_TRUE(download_update_without_check(std::unexpected(unreachable), *store_));
  EXPECT_EQ(error_of_last("updater.download_without_check"), "Could not fetch the update manifest: Couldn't connect to server");
  set_state(UpdateDownloaded{offered});
  ASSERT_TRUE(install_update_without_check(std::unexpected(unreachable), *store_));
  EXPECT_EQ(error_of_last("updater.install_without_check"), "Could not fetch the update manifest: Couldn't connect to server");
  // Refused for want of an offer: the refusal has the cause too.
  set_state(std::nullopt);
  EXPECT_EQ(download_update_without_check(std::unexpected(unreachable), *store_).error(),
            "Could not fetch the update manifest: Couldn't connect to server");
  EXPECT_EQ(install_update_without_check(std::unexpected(unreachable), *store_).error(),
            "Could not fetch the update manifest: Couldn't connect to server");
}

TEST_F(UpdateCommands, APackageLeftHalfWrittenGoesAtStartUpAndAtEveryCheck) {
  std::filesystem::create_directories(cache_file().parent_path());
  // At start-up, before any command.
  tolvek::test::write_text(cache_tmp(), "half a package");
  remove_interrupted_download();
  EXPECT_FALSE(std::filesystem::exists(cache_tmp()));

  // At a check that offers an update (one that finds nothing newer removes both files anyway), and
  // at one that fails past the cache: the offer's own downloaded package stays.
  const auto release = offer("0.4.0", tree_of_version("0.4.0"));
  tolvek::test::write_text(cache_file(), release.package);
  tolvek::test::write_text(cache_tmp(), "half a package");
  EXPECT_EQ(call("check_for_update").json, R"({"status":"available","update":{"downloaded":true,"version":"0.4.0"}})");
  EXPECT_FALSE(std::filesystem::exists(cache_tmp()));
  EXPECT_EQ(tolvek::test::read_text(cache_file()), release.package);

  tolvek::test::write_text(cache_tmp(), "half a package");
  fake_.set_fault("GET", FakePlatform::kUpdateManifestRoute, {.status = 500, .body = "{}"});
  (void)refusal("check_for_update");
  EXPECT_FALSE(std::filesystem::exists(cache_tmp()));
  EXPECT_TRUE(std::filesystem::exists(cache_file()));
}

TEST_F(UpdateCommands, TheCacheFolderAndThePackageAreTheOwnersAlone) {
  const auto dir = cache_file().parent_path();
  // Fresh: made by the download. Then again over a folder and files that an earlier version left
  // open to everyone.
  for (const bool left_open : {false, true}) {
    std::filesystem::remove_all(dir);
    set_state(std::nullopt);
    if (left_open) {
      std::filesystem::create_directories(dir);
      ::chmod(dir.c_str(), 0755);
      tolvek::test::write_text(cache_file(), "old");
      ::chmod(cache_file().c_str(), 0644);
    }
    offer("0.4.0", tree_of_version("0.4.0"));
    ASSERT_TRUE(check());
    const auto downloaded = download();
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(mode_of(dir), 0700u) << left_open;
    EXPECT_EQ(mode_of(cache_file()), 0600u) << left_open;
  }
  // A file that is written over keeps none of its old, wider mode.
  tolvek::test::write_text(cache_tmp(), "old");
  ::chmod(cache_tmp().c_str(), 0644);
  ASSERT_TRUE(write_file_synced(cache_tmp(), "new"));
  EXPECT_EQ(mode_of(cache_tmp()), 0600u);
}

}  // namespace
}  // namespace tolvek::app_updates::test
