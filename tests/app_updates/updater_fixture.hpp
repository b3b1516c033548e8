/*
 * Lets a plain test body drive the coroutines of check, download and install. A test publishes a
 * signed package with offer(), then calls check(), download() and install(), each of which blocks
 * on the app's worker executor. It judges the outcome by state(), notes() and the files on disk.
 * The updater calls back through services that capture the fixture and read its members at call
 * time, so a test can change the key, manifest address or geometry result between steps. Those
 * callbacks must be gone before the members are.
 */
#pragma once
// The updater against the fake platform: an App of version 0.3.17, the pending update's store, the
// updater's services pointed at the fake's manifest, a key pair of the test's own, an installed tree
// in a scratch folder and packages of other trees signed at test time.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_updates/app_updates.hpp"
#include "app_updates/tree_install.hpp"
#include "app_updates/update_check.hpp"
#include "app_updates/update_download.hpp"
#include "app_updates/update_install.hpp"
#include "desktop/app.hpp"
#include "minisign_fixture.hpp"
#include "runtime/task.hpp"
#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::app_updates::test {

using tolvek::test::FakePlatform;

// Relative path -> content: a whole tree.
using TreeFiles = std::map<std::string, std::string>;

// The filler letter of model.bin depends on the version's length, not its text: "0.3.17" has 6
// characters, giving 'a' + 6 = 'g'. Versions of equal length therefore share that file, and the
// other texts tell them apart.
inline TreeFiles tree_of_version(const std::string& version) {
  return {{"bin/tolvek", "#!/bin/sh\necho " + version + "\n"},
          {std::string(kAppLibraryInTree), "application library " + version + "\n"},
          {std::string(kPdfTextLibraryInTree), "PDF text library " + version + "\n"},
          {std::string(kInstalledTreeMarker), ""},
          {"share/tolvek/version.txt", version + "\n"},
          {"share/tolvek/audio/model.bin", std::string(300'000, static_cast<char>('a' + version.size() % 20))}};
}

// Adds and overwrites but removes nothing, so files from an earlier tree under the same root stay.
inline void write_tree(const std::filesystem::path& root, const TreeFiles& files) {
  for (const auto& [path, content] : files) {
    std::filesystem::create_directories((root / path).parent_path());
    tolvek::test::write_text(root / path, content);
  }
  // Replaces the whole mode with 0750. Trees without the program skip this, as setting permissions
  // on a missing path throws.
  if (files.contains("bin/tolvek"))
    std::filesystem::permissions(root / "bin/tolvek", std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                       std::filesystem::perms::group_exec);
}

// Every regular file under `root` with its content; folders are implied by the paths.
inline TreeFiles read_tree(const std::filesystem::path& root) {
  // Keys are relative to `root`, so the result can be compared directly with the map given to
  // write_tree. Modes and empty folders are not part of that comparison.
  TreeFiles files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), root).string()] = tolvek::test::read_text(entry.path());
  return files;
}

class UpdaterTest : public testing::Test {
 protected:
  UpdaterTest() : app_(context()), store_(std::make_shared<PendingUpdate>()) {
    app_.manage(store_);
    tree_ = dir_.path() / "opt" / "tolvek";
    write_tree(tree_, tree_of_version("0.3.17"));
    install_services();
  }

  // Both pools are joined before anything is torn down, because their tasks may still call
  // services that use `this`. Waiting for app_'s own destruction would be too late: store_, tree_,
  // mutex_ and notes_ are declared after it and so are destroyed first.
  ~UpdaterTest() override {
    app_.workers().join();
    app_.blocking().join();
    install_updater_services({});
  }

  // Static because it runs in the initialiser list, before app_ exists. Its version must match the
  // tree the constructor writes.
  static config::GeneratedContext context() {
    config::GeneratedContext context;
    context.config.identifier = "app.tolvek.desktop";
    context.config.version = "0.3.17";
    return context;
  }

  void install_services() {
    UpdaterServices services;
    // An empty manifest_url_ selects the fake's own manifest. The fake's CA file is supplied in
    // both cases.
    services.manifest_source = [this](desktop::App&) -> Result<std::optional<ManifestSource>> {
      return ManifestSource{manifest_url_.empty() ? fake_.supabase_url() + std::string(kManifestStoragePath).substr(1)
                                                  : manifest_url_,
                            fake_.ca_file()};
    };
    services.public_key = [this]() -> std::optional<std::string> { return key_text_; };
    services.installed_tree = [this]() -> Result<std::filesystem::path> { return tree_; };
    // The call is noted before geometry_ is returned, so a failing save leaves its note too.
    services.save_main_window_geometry = [this](desktop::App&) -> Status {
      note("geometry");
      return geometry_;
    };
    services.shutdown_speech_workers = [this](desktop::App&) { note("speech"); };
    services.flush_crash_reports = [this] { note("crash reports"); };
    // Only records the program path; the test process keeps running.
    services.restart = [this](desktop::App&, const std::filesystem::path& program) { note("restart " + program.string()); };
    install_updater_services(std::move(services));
  }

  void note(std::string what) {
    // Services can run on worker threads while the test thread reads, hence the lock here and the
    // copy returned by notes().
    std::lock_guard lock(mutex_);
    notes_.push_back(std::move(what));
  }
  std::vector<std::string> notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }

  // A .tar.gz of the tree, and its signature text with the trusted comment.
  std::string package_of(const TreeFiles& files, const std::string& name = "package") {
    const auto root = dir_.path() / (name + "-tree");
    // Clears the tree of an earlier call with the same name, whose extra files would otherwise be
    // packed as well.
    std::filesystem::remove_all(root);
    write_tree(root, files);
    const auto archive = dir_.path() / (name + ".tar.gz");
    // Packing "." from inside the root gives entries such as ./bin/tolvek, with no enclosing
    // folder.
    const auto made = tolvek::test::run_process({"tar", "-czf", archive.string(), "-C", root.string(), "."});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return tolvek::test::read_text(archive);
  }
  std::string sign(const std::string& bytes, const std::string& comment, bool legacy = false) {
    // Every call overwrites this one scratch file, so signatures must be made one after another.
    const auto file = dir_.path() / "to-sign.bin";
    tolvek::test::write_text(file, bytes);
    return tolvek::test::encode(keys_.sign(file, comment, legacy));
  }

  // Offers a release of `version` whose package is `files`, signed as that version.
  FakePlatform::UpdateRelease offer(const std::string& version, const TreeFiles& files) {
    FakePlatform::UpdateRelease release;
    release.version = version;
    release.notes = "Fixes";
    release.package = package_of(files);
    // The trusted comment repeats the version: offering "0.3.18" signs a comment ending in
    // "version:0.3.18". The returned copy lets a test alter one field and publish the release
    // again.
    release.signature = sign(release.package, "timestamp:1765900000\tversion:" + version);
    fake_.set_update_release(release);
    return release;
  }

  template <typename T>
  T run(boost::asio::awaitable<T> body) {
    // `ended` tells only whether the task itself finished. An error the updater reports is inside
    // T and goes back to the caller unjudged.
    auto ended = runtime::spawn_on(app_.workers().executor(), std::move(body)).blocking_join();
    EXPECT_TRUE(ended) << (ended ? "" : ended.error());
    return std::move(*ended);
  }

  Expected<UpdateCheckResult, UpdaterError> check() { return run(check_for_app_update(app_, *store_)); }

  // Events recorded as their JSON text.
  Result<std::string> download(std::vector<std::string>* events = nullptr) {
    DownloadEventSink sink;
    // Without a vector the sink stays empty. With one, the events are added while run() blocks the
    // caller, who reads them afterwards.
    if (events) sink = [events](const DownloadEvent& event) {
      events->push_back(json::to_text(event));
      return true;
    };
    return run(download_pending_update(app_, *store_, sink));
  }

  Status install() { return run(restart_to_update(app_, *store_)); }

  std::filesystem::path cache_file() { return pending_update_path().value(); }
  std::filesystem::path cache_tmp() {
    auto tmp = cache_file();
    tmp.replace_extension("tmp");
    return tmp;
  }

  // The state's kind: "none", "available", "downloading", "downloaded".
  std::string state() {
    return store_->state.with_locked_ignoring_poison([](const std::optional<PendingUpdateState>& held) -> std::string {
      if (!held) return "none";
      if (std::holds_alternative<UpdateAvailable>(*held)) return "available";
      if (std::holds_alternative<UpdateDownloading>(*held)) return "downloading";
      return "downloaded";
    });
  }
  // Puts the store in a given state without a check or download; nullopt clears it.
  void set_state(std::optional<PendingUpdateState> next) {
    store_->state.with_locked_ignoring_poison(
        [&next](std::optional<PendingUpdateState>& held) { held = std::move(next); });
  }

  // Declaration order matters: keys_ is made in dir_'s folder and key_text_ is read from keys_, so
  // each must follow the one it uses.
  tolvek::test::TempDir dir_{"app-updates-flow"};
  tolvek::test::MinisignKeys keys_{dir_.path()};
  std::optional<std::string> key_text_ = keys_.key_text();
  FakePlatform fake_;
  std::string manifest_url_;
  desktop::App app_;
  std::shared_ptr<PendingUpdate> store_;
  std::filesystem::path tree_;
  Status geometry_;
  std::mutex mutex_;
  std::vector<std::string> notes_;
};

}  // namespace tolvek::app_updates::test
