/*
 * Loads the stored profile, adjusts it in memory and writes it back only if an adjustment was
 * made. Reading and parsing come first, then the model check, then the CV migration, and a single
 * save at the end covers both changes. The migration writes the document to disk before the
 * profile lists it, so a saved profile does not name a document that was never written.
 */
#include "autopilot/workspace/ai_workspace_file.hpp"

#include <unistd.h>

#include <chrono>
#include <string>

#include "base/atomic_file.hpp"
#include "diagnostics/log.hpp"

namespace tolvek::autopilot {
namespace {

// Builds an id such as legacy-cv-4321-1700000000000000000 from the process id and the wall clock
// in nanoseconds. A clock set before 1970 contributes 0.
std::string legacy_cv_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return "legacy-cv-" + std::to_string(::getpid()) + "-" + std::to_string(ns < 0 ? 0 : ns);
}

Status migrate_legacy_cv(base::FileSystem& fs, const std::filesystem::path& materials_dir,
                         records::AutopilotProfile& profile, std::string cv_file_name, const std::string& cv_text) {
  const std::string id = legacy_cv_id();
  const std::string local = id + ".txt";
  // Both disk steps return early on failure, before the material is appended, so the list of
  // materials changes only once the text is stored.
  TRY(base::create_directories_durably(fs, materials_dir));
  TRY(base::write_file_atomically(fs, materials_dir / local, std::string_view(cv_text)));
  records::AutopilotMaterial material;
  material.id = id;
  material.file_name = std::move(cv_file_name);
  material.mime_type = "text/plain";
  material.set_local_file_name(local);
  profile.materials.push_back(std::move(material));
  return {};
}

// The parent directory is created first because the atomic write puts its temporary file there and
// does not create directories.
Status save_profile(base::FileSystem& fs, const std::filesystem::path& path, const records::AutopilotProfile& profile) {
  const auto parent = base::parent_directory(path);
  if (!parent) return fail("AI workspace path has no parent directory");
  TRY(base::create_directories_durably(fs, *parent));
  return base::write_file_atomically(fs, path, records::autopilot_profile_to_json_pretty(profile));
}

}  // namespace

records::AutopilotProfile default_autopilot_profile() { return records::AutopilotProfile{}; }

Result<std::optional<records::AutopilotProfile>> read_ai_workspace(const Result<std::filesystem::path>& app_data_dir,
                                                                   base::FileSystem& fs) {
  const std::filesystem::path dir = TRY(app_data_dir);
  const std::filesystem::path path = dir / std::string(kAiWorkspaceFileName);
  const std::filesystem::path materials_dir = dir / std::string(kAiMaterialsDirName);

  auto text = base::read_text_file(fs, path);
  if (!text) {
    // A missing file is the normal state before anything was saved, so it is not logged.
    if (!base::is_not_found(text.error()))
      TOLVEK_LOG_DIAGNOSTIC("Could not read the saved AI workspace: {}", text.error().message);
    return std::nullopt;
  }
  auto parsed = records::autopilot_profile_parse(*text);
  if (!parsed) {
    const std::filesystem::path damaged = dir / std::string(kAiWorkspaceDamagedFileName);
    TOLVEK_LOG_DIAGNOSTIC("Could not read the saved AI workspace; moving it to {}: {}", damaged.string(),
                          parsed.error());
    // A failed move is only logged; the answer is none either way.
    if (auto moved = fs.rename(path, damaged); !moved)
      TOLVEK_LOG_DIAGNOSTIC("Could not move the damaged AI workspace aside: {}", moved.error().message);
    return std::nullopt;
  }
  records::AutopilotProfile profile = std::move(*parsed);
  bool changed = false;
  if (profile.model != kPinnedAiModel) {
    profile.model = std::string(kPinnedAiModel);
    changed = true;
  }
  // Only a profile without materials is migrated. Both old fields are taken out of the profile,
  // but a material is made only when name and text are both there; one alone does not cause a
  // save.
  if (profile.materials.empty()) {
    std::optional<std::string> cv_file_name = std::exchange(profile.cv_file_name, std::nullopt);
    std::optional<std::string> cv_text = std::exchange(profile.cv_text, std::nullopt);
    if (cv_file_name && cv_text) {
      if (auto migrated = migrate_legacy_cv(fs, materials_dir, profile, std::move(*cv_file_name), *cv_text);
          !migrated) {
        TOLVEK_LOG_DIAGNOSTIC("Could not migrate the legacy AI workspace CV: {}", migrated.error());
        // Returning before the save leaves the old CV fields in the file, so a later read can try
        // the migration again.
        return profile;
      }
      changed = true;
    }
  }
  if (changed) {
    // If the save fails the adjusted profile is still answered, and the next read of the file
    // makes the same changes again.
    if (auto saved = save_profile(fs, path, profile); !saved)
      TOLVEK_LOG_DIAGNOSTIC("Could not update the saved AI workspace: {}", saved.error());
  }
  return profile;
}

}  // namespace tolvek::autopilot
