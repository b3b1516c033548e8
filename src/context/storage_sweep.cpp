#include "context/storage_sweep.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <boost/json.hpp>

#include "base/fs.hpp"
#include "base/local_id.hpp"
#include "context/local_documents.hpp"
#include "context/preset_rules.hpp"
#include "context/presets_store.hpp"
#include "context/project_context_edits.hpp"
#include "context/project_context_files.hpp"
#include "context/storage_helpers.hpp"
#include "diagnostics/log.hpp"
#include "json/value_reader.hpp"
#include "records/context_presets.hpp"

namespace tolvek::context {

namespace stdfs = std::filesystem;

namespace {

using Listed = std::set<std::string, std::less<>>;

Listed listed_names(const std::vector<records::ProjectMaterial>& materials) {
  Listed out;
  for (const auto& m : materials) {
    if (auto name = m.local_file_name()) out.emplace(*name);
  }
  return out;
}

// The documents a project's context file lists (`has_file` false and an empty list when there is
// no file at all); none when the file cannot be read cleanly, its list is then unknown.
struct ProjectListing {
  bool has_file = false;
  Listed names;
};
std::optional<ProjectListing> project_listing(const ContextRoot& root, std::string_view project_id) {
  auto& fs = root.files();
  auto path = project_context_dir(root, project_id);
  if (!path) return std::nullopt;
  auto st = fs.stat(*path, false);
  if (!st) return std::nullopt;
  if (!*st) return ProjectListing{};
  if ((*st)->kind != base::FileKind::regular) return std::nullopt;
  auto text = base::read_text_file(fs, *path);
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return std::nullopt;
  auto context = records::project_context_parse(*text);
  if (!context) return std::nullopt;
  return ProjectListing{true, listed_names(context->materials)};
}

// Removes the stored documents in `dir` that `listed` does not name; with `remove_empty`, the folder
// too once nothing is left in it. Only regular files of the stored-document form are touched.
void sweep_folder(base::FileSystem& fs, const stdfs::path& dir, const Listed& listed, bool remove_empty,
                  StorageSweep& sweep) {
  auto entries = fs.list(dir);
  if (!entries) return;
  std::size_t left = entries->size();
  for (const auto& entry : *entries) {
    if (entry.kind != base::FileKind::regular || !is_stored_document_name(entry.name)) continue;
    if (listed.contains(entry.name)) continue;
    if (fs.remove(dir / entry.name)) {
      ++sweep.documents;
      --left;
    }
  }
  if (remove_empty && left == 0 && fs.remove(dir)) ++sweep.folders;
}

void sweep_projects(const ContextRoot& root, StorageSweep& sweep) {
  auto& fs = root.files();
  const stdfs::path materials = root.data_dir / kProjectMaterialsDirName;
  if (!refuse_links_below(root, materials)) return;
  auto entries = fs.list(materials);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.kind != base::FileKind::directory || !base::is_local_id(entry.name)) continue;
    auto listing = project_listing(root, entry.name);
    if (!listing) continue;
    sweep_folder(fs, materials / entry.name, listing->names, !listing->has_file, sweep);
  }
}

void sweep_presets(const ContextRoot& root, StorageSweep& sweep) {
  auto& fs = root.files();
  const ContextPresetsPaths paths = context_presets_paths(root);
  if (!refuse_links_below(root, paths.materials_dir)) return;
  // A missing presets file lists no preset of the user's; one that does not read cleanly hides
  // presets whose documents must stay.
  auto st = fs.stat(paths.presets_file, false);
  if (!st || !*st) return;
  // The load repairs interrupted swaps under the document storage lock, which is taken only after.
  auto state = load_context_presets(fs, paths);
  if (!state || !state->unreadable.empty() || state->unexpected_shape || state->mode_repaired) return;
  auto documents = lock_document_storage();
  auto entries = fs.list(paths.materials_dir);
  if (!entries) return;
  for (const auto& entry : *entries) {
    // Swap entries (".<name>-<state>-swap-…") are the presets load's own repair.
    if (entry.kind != base::FileKind::directory || !is_preset_id(entry.name)) continue;
    auto preset = std::find_if(state->presets.begin(), state->presets.end(),
                               [&](const records::StoredContextPreset& p) { return p.id == entry.name; });
    const Listed listed = preset == state->presets.end() ? Listed{} : listed_names(preset->context.materials);
    sweep_folder(fs, paths.materials_dir / entry.name, listed, preset == state->presets.end(), sweep);
  }
}

std::int64_t changed_ns(base::FileSystem& fs, const stdfs::path& path) {
  auto st = fs.stat(path, false);
  return st && *st ? (*st)->modified_ns : 0;
}

}  // namespace

StorageSweep sweep_unlisted_documents(const ContextRoot& root) {
  auto storage = lock_context_storage();
  StorageSweep sweep;
  {
    auto documents = lock_document_storage();
    sweep_projects(root, sweep);
  }
  sweep_presets(root, sweep);
  if (sweep.documents > 0 || sweep.folders > 0) {
    TOLVEK_LOG_DIAGNOSTIC("Removed {} documents and {} folders that no saved context lists", sweep.documents,
                          sweep.folders);
  }
  return sweep;
}

std::size_t discard_unused_project_contexts(const ContextRoot& root, const std::set<std::string>& in_use) {
  auto& fs = root.files();
  struct Unused {
    std::string id;
    std::int64_t changed = 0;
  };
  std::vector<Unused> unused;
  std::set<std::string> seen;
  auto consider = [&](const std::string& id) {
    if (!base::is_local_id(id) || in_use.contains(id) || !seen.insert(id).second) return;
    std::int64_t changed = 0;
    if (auto file = project_context_dir(root, id)) changed = std::max(changed, changed_ns(fs, *file));
    if (auto dir = project_materials_dir(root, id)) changed = std::max(changed, changed_ns(fs, *dir));
    unused.push_back({id, changed});
  };
  if (auto ids = project_context_file_ids(root))
    for (const auto& id : *ids) consider(id);
  if (auto dirs = fs.list(root.data_dir / kProjectMaterialsDirName)) {
    for (const auto& entry : *dirs) {
      if (entry.kind == base::FileKind::directory) consider(entry.name);
    }
  }
  // The workspace's open context for its next session is named by no session yet, and is the newest
  // unused one; a kill between copying it into a new session's context and switching to that copy
  // leaves both, so the two newest stay.
  constexpr std::size_t kKept = 2;
  std::sort(unused.begin(), unused.end(), [](const Unused& a, const Unused& b) {
    return a.changed != b.changed ? a.changed > b.changed : a.id > b.id;
  });
  if (unused.size() <= kKept) return 0;
  std::vector<std::string> discarded;
  for (std::size_t i = kKept; i < unused.size(); ++i) discarded.push_back(unused[i].id);
  discard_project_contexts(root, discarded);
  TOLVEK_LOG_DIAGNOSTIC("Removed {} project contexts that no session uses", discarded.size());
  return discarded.size();
}

}  // namespace tolvek::context
