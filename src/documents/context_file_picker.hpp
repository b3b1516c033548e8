#pragma once
// Documents picked for a context in the native file dialog: one record per file (a fresh identifier,
// its name, size and path), and the store that remembers the latest selection until each file is
// read once.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/onboarding.hpp"
#include "records/project_context.hpp"

namespace tolvek::documents {

struct PickedFile {
  std::string id;  // random version-4 UUID, lower-case hyphenated
  std::string name;
  std::uint64_t size = 0;
  std::filesystem::path path;
};

// The dialog's entries (local paths or file:// addresses) as local paths, all or nothing.
Result<std::vector<std::filesystem::path>> picked_paths_from_dialog(const std::vector<std::string>& entries);
Result<PickedFile> picked_file_from_path(const std::filesystem::path& path);
Result<std::vector<PickedFile>> build_picked_files(std::vector<std::filesystem::path> paths);

// The filter the dialog offers: "*.pdf" matched in any letter case ("*.[pP][dD][fF]").
std::vector<std::string> document_filter_patterns(const std::vector<std::string>& extensions);

// What the page learns of each file (no path), in selection order.
std::vector<records::PickedFile> picked_files_view(const std::vector<PickedFile>& files);
// [{"id":…,"name":…,"size":…}, …] in selection order.
std::string picked_files_json(const std::vector<PickedFile>& files);

// The largest picked file that is read into memory: a context document's own size limit, since the
// workspace never accepts a bigger document. At most one byte more is read to tell a bigger file.
inline constexpr std::uint64_t picked_file_read_cap = records::kMaxMaterialBytes;
inline constexpr std::string_view kPickedFileTooLarge = "Choose a file no larger than 5 MB";

// Managed object: identifier → path of the latest selection.
class PickedFiles {
 public:
  // Replaces the whole selection.
  void replace(const std::vector<PickedFile>& files);
  // Removes and returns the entry; none when it was never issued, was read or was replaced.
  std::optional<std::filesystem::path> take(const std::string& id);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::filesystem::path> paths_;
};

// A completed pick: the dialog's entries become records that replace the store's selection (an
// empty list empties it). On a failure the earlier selection stays as it was.
Result<std::vector<PickedFile>> record_picked_files(PickedFiles& store, const std::vector<std::string>& entries);

// The bytes of a picked file, read once: "The picked file is no longer available" for an unknown
// identifier, the system's error text when it cannot be read. Blocking.
Result<std::string> read_picked_file(PickedFiles& store, const std::string& id);

}  // namespace tolvek::documents
