#include "platform/local_account_data.hpp"

#include <array>

#include "base/fs.hpp"
#include "context/context.hpp"
#include "desktop/app.hpp"
#include "platform/error_codes.hpp"
#include "store/sessions/sessions_owner_deletion.hpp"
#include "store/sessions/sessions_store.hpp"

namespace tolvek::platform {
namespace {

Status local_delete_failed() { return fail(std::string(kLocalDeleteFailed)); }
Status invalid_delete_path() { return fail(std::string(kInvalidDeletePath)); }

Status write_tombstone(base::FileSystem& fs, const std::filesystem::path& data_dir, const base::Uuid& owner) {
  if (!base::create_directories(fs, data_dir)) return local_delete_failed();
  base::OpenOptions options;
  options.access = base::OpenAccess::write;
  options.create = true;
  options.truncate = true;
  options.mode = 0600;  // private like every other file of the account
  auto opened = fs.open(account_tombstone_path(data_dir, owner), options);
  if (!opened) return local_delete_failed();
  if (!fs.close(*opened)) return local_delete_failed();
  return {};
}

// Removes "<data dir>/<folder>/<owner>" when it is reached by plain names only, none of them a link.
Status remove_owner_folder(base::FileSystem& fs, const std::filesystem::path& data_dir, std::string_view folder,
                           const std::string& owner_text) {
  const std::filesystem::path target = data_dir / folder / owner_text;
  auto found = fs.stat(target, false);
  if (!found) return local_delete_failed();
  if (!*found) return {};
  const std::filesystem::path below = target.lexically_relative(data_dir);
  if (below.empty() || below.is_absolute()) return invalid_delete_path();
  std::filesystem::path partial = data_dir;
  for (const auto& component : below) {
    const std::string name = component.string();
    if (name.empty() || name == "." || name == ".." || component.has_root_path()) return invalid_delete_path();
    partial /= component;
    auto step = fs.stat(partial, false);
    if (!step || !*step) return local_delete_failed();
    if ((*step)->kind == base::FileKind::symlink) return invalid_delete_path();
  }
  if (!base::remove_tree(fs, target)) return local_delete_failed();
  return {};
}

}  // namespace

std::filesystem::path account_tombstone_path(const std::filesystem::path& data_dir, const base::Uuid& owner) {
  return data_dir / (std::string(kAccountTombstonePrefix) + base::to_string(owner));
}

bool any_account_tombstone(const std::filesystem::path& data_dir) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(data_dir, error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().starts_with(kAccountTombstonePrefix)) return true;
  return false;
}

Status delete_local_account_data(store::SessionsStore& sessions, const std::filesystem::path& data_dir,
                                 const base::Uuid& owner) {
  base::FileSystem& fs = *sessions.services().fs;
  const std::string owner_text = base::to_string(owner);
  store::OwnerDeletionSteps steps;
  // The tombstone comes first: from then on no save brings the account's sessions back.
  steps.before_sessions = [&] { return write_tombstone(fs, data_dir, owner); };
  steps.after_sessions = [&](const store::OwnerContexts& contexts) -> Status {
    // Checked and removed one after the other: a refused folder stops the run before the next.
    for (std::string_view folder : std::array{kTranscriptsDir, kCloudActionsDir})
      TRY(remove_owner_folder(fs, data_dir, folder, owner_text));
    // The project contexts (and their documents) that only the account's sessions used, and those
    // the account wrote first that no session names (given instructions or a document before any
    // note): no other account could reach those any more. One that a remaining session names stays.
    // Still under the sessions store's hold, so no session can come to name one of them meanwhile.
    const context::ContextRoot root{&fs, data_dir};
    std::vector<std::string> discarded(contexts.released.begin(), contexts.released.end());
    auto written = context::projects_written_by(root, owner);
    if (!written) return local_delete_failed();
    for (auto& id : *written)
      if (!contexts.still_named.contains(id) && !contexts.released.contains(id)) discarded.push_back(std::move(id));
    context::discard_project_contexts(root, discarded);
    return {};
  };
  auto done = store::delete_owner_sessions(sessions, owner, steps);
  if (!done) return done.error() == kInvalidDeletePath ? invalid_delete_path() : local_delete_failed();
  return {};
}

Status delete_local_account_data(desktop::App& app, const base::Uuid& owner) {
  auto dir = app.app_data_dir();
  if (!dir) return local_delete_failed();
  auto sessions = app.managed<store::SessionsStore>();
  if (!sessions) return local_delete_failed();
  return delete_local_account_data(*sessions, *dir, owner);
}

}  // namespace tolvek::platform
