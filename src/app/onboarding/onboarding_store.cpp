/*
 * Reads, rewrites and announces the onboarding progress. Reading, updating and navigating take the
 * store's lock and then call the two functions that expect it to be held, so a read, change and
 * save runs as one step. A save creates the directory, replaces the file and then emits the event
 * with the same JSON.
 */
#include "app/onboarding/onboarding_store.hpp"

#include <fmt/format.h>

#include <boost/json/parse.hpp>

#include "base/fs.hpp"
#include "base/random.hpp"
#include "diagnostics/log.hpp"
#include "store/atomic_writer.hpp"

namespace tolvek::app {
namespace {

using records::Progress;

constexpr Progress kInitialProgress{};

// Moves a file the reader refused out of the way, so that the next save starts afresh and the user
// can leave onboarding; the original stays beside it for inspection.
Result<std::filesystem::path> preserve_damaged_file(const std::filesystem::path& path) {
  auto& fs = base::posix_file_system();
  // Each try draws a new six-character suffix. A taken name leads to another try, since a rename
  // on POSIX would silently replace that file; a file system error ends the search at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto suffix = TRY(base::random_alnum(6));
    auto target = path.parent_path() / fmt::format("onboarding-invalid-{}.json", suffix);
    auto taken = fs.stat(target, false);
    if (!taken) return fail(taken.error().message);
    if (*taken) continue;
    auto moved = fs.rename(path, target);
    if (!moved) return fail(moved.error().message);
    return target;
  }
  return fail("no free name for the damaged onboarding file");
}

}  // namespace

Result<std::filesystem::path> onboarding_file_path(const desktop::App& app) {
  auto dir = TRY(app.app_data_dir());
  return dir / kOnboardingFileName;
}

Result<Progress> read_onboarding_file(const desktop::App& app) {
  auto path = TRY(onboarding_file_path(app));
  auto text = base::read_text_file(base::posix_file_system(), path);
  if (!text) {
    // A missing file is a first start. Other read errors are returned, so callers stop before they
    // save over a record they could not read.
    if (base::is_not_found(text.error())) return kInitialProgress;
    return fail(text.error().message);
  }
  auto progress = records::onboarding_progress_parse(*text);
  if (!progress) {
    auto preserved = preserve_damaged_file(path);
    if (!preserved) {
      TOLVEK_LOG_DIAGNOSTIC("Could not move the unreadable onboarding progress aside: {}", preserved.error());
      // The damaged file is still in place here; returning the initial progress would let the next
      // save overwrite it.
      return fail(progress.error());
    }
    TOLVEK_LOG_DIAGNOSTIC("Onboarding progress was unreadable ({}); kept it as {} and started onboarding afresh",
                          progress.error(), preserved->filename().string());
    return kInitialProgress;
  }
  // A stored step 1 is continued as step 2, as navigation accepts just 0 and 2. The file keeps its
  // 1 until the next save.
  if (progress->step == 1) progress->step = 2;
  return *progress;
}

Status save_onboarding_and_notify(desktop::App& app, const Progress& progress) {
  auto path = TRY(onboarding_file_path(app));
  const auto dir = path.parent_path();
  if (dir.empty()) return fail(std::string(kInvalidOnboardingDirectory));
  if (auto made = store::create_directories_durably(base::posix_file_system(), dir); !made) return made;
  std::string text;
  records::onboarding_progress_to_json(text, progress);
  if (auto written = store::write_file_atomically(path, text); !written) return written;
  boost::json::error_code ec;
  auto payload = boost::json::parse(text, ec);
  // The file is already replaced at this point, so a failure from here on does not mean that the
  // old record is still stored.
  if (ec) return fail(ec.message());
  app.emit(kOnboardingChangedEvent, payload);
  return {};
}

Result<Progress> read_onboarding_progress(const desktop::App& app, OnboardingStore& store) {
  auto guard = TRY(store.file_lock.lock());
  return read_onboarding_file(app);
}

Status update_onboarding_progress(desktop::App& app) {
  auto store = app.managed<OnboardingStore>();
  if (!store) return fail("the onboarding store is not set up");
  auto guard = TRY(store->file_lock.lock());
  auto progress = TRY(read_onboarding_file(app));
  // Already recorded: no write and no event.
  if (progress.system_audio_requested) return {};
  progress.system_audio_requested = true;
  return save_onboarding_and_notify(app, progress);
}

Result<Progress> navigate_onboarding(desktop::App& app, OnboardingStore& store, std::uint8_t step, bool deferred) {
  if (step != 0 && step != 2) return fail(std::string(kInvalidOnboardingStep));
  auto guard = TRY(store.file_lock.lock());
  auto progress = TRY(read_onboarding_file(app));
  progress.step = step;
  progress.deferred = deferred;
  TRY(save_onboarding_and_notify(app, progress));
  return progress;
}

}  // namespace tolvek::app
