/*
 * Mirrors the platform's cloud actions into one JSON file each, so that a restarted backend can
 * serve them again. `open` reads the files, restores them into the platform oldest first, and
 * either hands running actions to the caller or settles them as failed. From then on `started` and
 * `changed` rewrite an action's file from the platform's own snapshot and prune afterwards. The
 * platform holds the contents; `entries_` holds just the start order, file size and running flag
 * that pruning needs, guarded by `mutex_`.
 */
#include "local_platform/kept_actions.hpp"

#include <sys/stat.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "base/atomic_file.hpp"
#include "base/fs.hpp"
#include "base/uuid.hpp"
#include "local_platform/cloud_answer_stream.hpp"
#include "local_platform/error_codes.hpp"

namespace tolvek::local_platform {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

// The extra byte tells a file at the limit from one above it: `read_kept_file` accepts a text of
// 67,108,864 bytes and refuses one of 67,108,865.
constexpr std::size_t kFileReadLimit = kKeptBytesLimit + 1;

// What one file holds once it has passed the checks of `read_action`. `bytes` is the length of the
// file's text, which counts against the byte limit.
struct ReadAction {
  std::string id, owner;
  std::uint64_t order = 0;
  bj::object snapshot;
  std::optional<std::string> request;
  std::uint32_t answered_again = 0;
  std::size_t bytes = 0;
};

// A count as the file holds it: a whole number from 0 up.
bool is_count(const bj::value* value) {
  // Boost.JSON parses a number that fits as int64 and turns to uint64 for larger ones, so both
  // kinds have to be accepted. A count written as 3.0 is a double and is refused.
  return value && (value->is_uint64() || (value->is_int64() && value->as_int64() >= 0));
}

// The kept action of a file named "<id>.json", or why it does not read.
Result<ReadAction> read_action(const std::string& text, const std::string& id) {
  boost::system::error_code ec;
  bj::value value = bj::parse(text, ec);
  const bj::object* object = ec ? nullptr : value.if_object();
  if (!object) return fail("it is not a JSON object");
  // Gives null both for a missing key and for a value that is not a string. The pointer reaches
  // into `value`, so it must not outlive this function.
  const auto text_of = [object](std::string_view key) -> const bj::string* {
    const bj::value* v = object->if_contains(key);
    return v && v->is_string() ? &v->as_string() : nullptr;
  };
  const bj::string* owner = text_of("owner");
  const bj::value* order = object->if_contains("order");
  const bj::value* snapshot = object->if_contains("snapshot");
  const bj::value* request = object->if_contains("request");
  const bj::value* again = object->if_contains("answered_again");
  if (!owner || owner->empty() || !is_count(order)) return fail("its owner or order is missing");
  if (!snapshot || !snapshot->is_object()) return fail("it holds no snapshot");
  const bj::object& shot = snapshot->as_object();
  const bj::value* shot_id = shot.if_contains("id");
  const bj::value* status = shot.if_contains("status");
  // The snapshot's id must match the file name, so a file copied or renamed to another id is
  // refused instead of being served under it.
  if (!shot_id || !shot_id->is_string() || shot_id->as_string() != id) return fail("its snapshot is of another action");
  if (!status || !status->is_string()) return fail("its snapshot has no status");
  if (request && !request->is_null() && !request->is_string()) return fail("its request is not text");
  if (again && !is_count(again)) return fail("its count of answers again is not a number");
  ReadAction out{id, std::string(*owner), order->to_number<std::uint64_t>(), shot, std::nullopt, 0, text.size()};
  if (request && request->is_string()) out.request = std::string(request->as_string());
  // The cap comes before the narrowing to 32 bits: 4294967296 would otherwise turn into 0 and look
  // like an action never answered again. Capped to 1000 it stays above `kAnswerAgainLimit`.
  if (again) out.answered_again = static_cast<std::uint32_t>(std::min<std::uint64_t>(again->to_number<std::uint64_t>(), 1000));
  return out;
}

// The kept action of one file of the folder, or why it does not read.
Result<ReadAction> read_kept_file(const fs::path& path) {
  const std::string id = path.stem().string();
  if (!base::parse_uuid(id)) return fail("its name is no action id");
  auto text = base::read_text_file(base::posix_file_system(), path, kFileReadLimit);
  if (!text) return fail(text.error().message);
  if (text->size() >= kFileReadLimit) return fail("it is too large");
  return read_action(*text, id);
}

}  // namespace

Result<std::unique_ptr<KeptActions>> KeptActions::open(const fs::path& state_dir, test::FakePlatform& platform,
                                                       Console& console, std::vector<Unfinished>& unfinished,
                                                       Limits limits) {
  const fs::path folder = state_dir / kActionsFolder;
  TRY(base::create_directories_durably(base::posix_file_system(), folder, 0700));
  // The mode is set again here because a folder that already existed keeps its old mode when its
  // creation is asked for.
  if (::chmod(folder.c_str(), 0700) != 0) return fail(fmt::format("{} cannot be made private", folder.string()));
  (void)base::remove_temporary_files(base::posix_file_system(), folder, false);
  // The constructor is private, so `std::make_unique` cannot reach it.
  std::unique_ptr<KeptActions> kept(new KeptActions(folder, platform, console, limits));

  std::vector<ReadAction> read;
  std::error_code ec;
  // A listing error ends the loop and is reported after it, so a partly read folder is not taken
  // for a complete one.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (path.extension() != ".json") continue;
    Result<ReadAction> action = read_kept_file(path);
    if (!action) {
      console.line(fmt::format("The kept action {} does not read ({}): it is left as it is, and its action is not "
                               "served; move it aside to be rid of this line",
                               path.string(), action.error()));
      continue;
    }
    read.push_back(std::move(*action));
  }
  if (ec) return fail(fmt::format("{} cannot be listed: {}", folder.string(), ec.message()));

  // A directory is listed in no particular order. Sorting by start order restores the actions, and
  // fills `unfinished`, oldest first.
  std::sort(read.begin(), read.end(), [](const ReadAction& a, const ReadAction& b) { return a.order < b.order; });
  // Held for the `_locked` helpers below. The mutex is not recursive, so nothing called from this
  // loop may reach `started` or `changed`.
  std::lock_guard lock(kept->mutex_);
  for (ReadAction& action : read) {
    const bool running = action.snapshot.at("status") == "running";
    // New actions must sort after the restored ones: files with orders 3 and 7 leave the next
    // order at 8.
    kept->next_order_ = std::max(kept->next_order_, action.order + 1);
    kept->entries_[action.id] = Entry{action.order, action.bytes, running};
    // This has to come before `write_locked`, which reads the snapshot and owner back from the
    // platform.
    platform.restore_action(action.id, action.owner, action.snapshot);
    if (!running) continue;
    if (action.request && action.answered_again < kAnswerAgainLimit) {
      console.line(fmt::format("Cloud action {} was still running when the backend stopped: it is answered again",
                               action.id));
      // The raised count is written before the action is handed out, so another stop in its middle
      // is counted too. Counts 0 and 1 are answered again and stored as 1 and 2; a file that says
      // 2 is failed.
      kept->write_locked(action.id, action.request, action.answered_again + 1);
      unfinished.push_back(Unfinished{action.id, action.owner, std::move(*action.request)});
      continue;
    }
    console.line(fmt::format("Cloud action {} was still running when the backend stopped and cannot be answered "
                             "again: it failed with {}",
                             action.id, kServiceUnavailable));
    bj::object settled = action_snapshot(action.id, "failed");
    settled["error_code"] = kServiceUnavailable;
    platform.set_action_snapshot(action.id, settled);  // the platform's hook is not set yet
    // Clearing the flag lets `prune_locked` drop the action; a running one is passed over.
    kept->entries_[action.id].running = false;
    kept->write_locked(action.id, std::nullopt, action.answered_again);
  }
  kept->prune_locked();
  return kept;
}

fs::path KeptActions::file_of(const std::string& id) const { return folder_ / (id + ".json"); }

void KeptActions::started(const std::string& id, const std::string& request) {
  std::lock_guard lock(mutex_);
  // The entry is marked running before pruning, so a new action cannot be dropped by its own
  // start. Its size stays 0 until the file is written.
  entries_[id] = Entry{next_order_++, 0, true};
  write_locked(id, request, 0);
  prune_locked();
}

// Rewrites the file once the action has left "running": the request is replaced by null and the
// count by 0, since both matter only to an action that may be answered again.
void KeptActions::changed(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return;  // not kept (dropped already)
  auto snapshot = platform_.action_snapshot(id);
  if (!snapshot) return;
  if (snapshot->at("status") == "running") return;  // its kept file holds the request still
  found->second.running = false;
  write_locked(id, std::nullopt, 0);
  prune_locked();
}

// The caller holds `mutex_`. Does nothing when the platform does not know the action. When the
// write fails, the entry stays and keeps its former size, and the failure is named on the console.
void KeptActions::write_locked(const std::string& id, std::optional<std::string> request, std::uint32_t answered_again) {
  auto snapshot = platform_.action_snapshot(id);
  auto owner = platform_.action_owner(id);
  if (!snapshot || !owner) return;
  Entry& entry = entries_[id];
  bj::object kept{{"owner", *owner},
                  {"order", entry.order},
                  {"snapshot", *snapshot},
                  {"request", request ? bj::value(*request) : bj::value(nullptr)},
                  {"answered_again", answered_again}};
  const std::string text = bj::serialize(kept);
  if (auto written = base::write_file_atomically(file_of(id), text); !written) {
    console_.line(fmt::format("Could not keep cloud action {}: {}", id, written.error()));
    return;
  }
  entry.bytes = text.size();
}

// The caller holds `mutex_`. Running actions count towards both limits but are not dropped: with a
// count limit of 2 and orders 1 (running), 2 and 3, order 2 goes.
void KeptActions::prune_locked() {
  std::size_t bytes = 0;
  for (const auto& [id, entry] : entries_) bytes += entry.bytes;
  while (entries_.size() > limits_.count || bytes > limits_.bytes) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (!it->second.running && (oldest == entries_.end() || it->second.order < oldest->second.order)) oldest = it;
    if (oldest == entries_.end()) return;  // only running ones: they stay until they settle
    std::error_code ignored;
    // A failed removal is ignored; the file would then be read again by the next `open`.
    fs::remove(file_of(oldest->first), ignored);
    platform_.forget_action(oldest->first);
    bytes -= oldest->second.bytes;
    entries_.erase(oldest);
  }
}

}  // namespace tolvek::local_platform
