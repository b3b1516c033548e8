/*
 * Writes, measures, copies and removes the document files kept below the data directory. Adding a
 * document and copying one both end in write_local_document, which checks the destination, adds up
 * what is stored and writes, all under the document storage lock. Paths are walked one component
 * at a time without following links, and names read from a context are checked for their form
 * before they become paths. The entry list in the context and the files on disk are changed in a
 * fixed order, so that a failure between the two steps does not leave an entry without its file.
 */
#include "context/local_documents.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/path_name.hpp"
#include "base/text.hpp"
#include "context/errors.hpp"
#include "context/project_context_files.hpp"
#include "context/storage_helpers.hpp"

namespace tolvek::context {

namespace stdfs = std::filesystem;
using records::ProjectContext;
using records::ProjectMaterial;

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The components of `path` after those of `dir`, or none when `path` does not start with `dir`.
std::optional<std::vector<std::string>> components_below(const stdfs::path& dir, const stdfs::path& path) {
  // Compares whole components, not text, so "/data-old/x" does not count as being below "/data",
  // while "/data/a/b" gives "a" and "b". Nothing is normalised: a ".." stays in the result as a
  // component, and the callers test each one they use.
  auto d = dir.begin();
  auto p = path.begin();
  for (; d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;
    if (p == path.end() || *d != *p) return std::nullopt;
  }
  std::vector<std::string> rest;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;  // a trailing separator
    rest.push_back(p->string());
  }
  return rest;
}

Status fail_text(std::string_view text) { return fail(std::string(text)); }

Result<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  // Compares against the remaining room, because the unsigned sum itself would wrap to a small
  // number and pass the limit.
  if (b > UINT64_MAX - a) return fail(std::string(errors::kStorageFull));
  return a + b;
}

// The size of context-preset-materials without the copies that are on their way out (the previous
// directories of changed presets and those of deleted ones).
Result<std::uint64_t> preset_storage_size(base::FileSystem& fs, const stdfs::path& dir) {
  auto st = fs.stat(dir, false);
  // Anything but a readable directory goes to the general function, which gives zero for an absent
  // path and an error for a link or a failed stat.
  if (!st || !*st || (*st)->kind != base::FileKind::directory) return local_documents_total_size(fs, dir);
  auto entries = TRY(base::to_result(fs.list(dir)));
  std::uint64_t total = 0;
  for (const auto& entry : entries) {
    // Only backup and deleted copies are left out. Staged copies still count, since they are about
    // to become the live documents.
    if (auto swap = material_state_from_str(entry.name);
        swap && (swap->state == SwapState::backup || swap->state == SwapState::deleted)) {
      continue;
    }
    total = TRY(checked_add(total, TRY(local_documents_total_size(fs, dir / entry.name))));
  }
  return total;
}

}  // namespace

bool is_stored_document_name(std::string_view name) {
  if (!records::is_local_file_name(name)) return false;
  // The last dot splits the name, and the stem may hold no other: "material-1.pdf" passes, while
  // "material-1.tar.gz" fails on the dot in its stem.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension = name.substr(dot + 1);
  constexpr std::string_view kPrefix = "material-";
  if (!stem.starts_with(kPrefix) || stem.size() == kPrefix.size() || extension.empty()) return false;
  for (char c : stem) {
    if (!is_ascii_alnum(c) && c != '-') return false;
  }
  for (char c : extension) {
    if (!is_ascii_alnum(c)) return false;
  }
  return true;
}

std::optional<std::string_view> stored_document_name(const ProjectMaterial& material) {
  auto name = material.local_file_name();
  if (!name || !is_stored_document_name(*name)) return std::nullopt;
  return name;
}

std::optional<stdfs::path> stored_document_path(const stdfs::path& dir, const ProjectMaterial& material) {
  auto name = stored_document_name(material);
  if (!name) return std::nullopt;
  return dir / std::string(*name);
}

std::string new_project_material_id() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A clock set before 1970 gives a negative count, which becomes 0. Process 42 at 1700 ns gives
  // "material-42-1700", which passes is_stored_document_name once an extension is added.
  return fmt::format("material-{}-{}", static_cast<long>(::getpid()), ns < 0 ? 0 : ns);
}

bool material_file_exists(base::FileSystem& fs, const stdfs::path& path) {
  auto st = fs.stat(path, false);
  if (!st) return true;  // present but unreadable: not "missing"
  return st->has_value();
}

Result<std::uint64_t> local_documents_total_size(base::FileSystem& fs, const stdfs::path& path) {
  auto st = TRY(base::to_result(fs.stat(path, false)));
  // An absent path holds nothing, so the first document can be measured before its directory
  // exists.
  if (!st) return std::uint64_t{0};
  switch (st->kind) {
    case base::FileKind::symlink: return fail(std::string(errors::kStorageSymlink));
    case base::FileKind::regular: return st->size;
    case base::FileKind::other: return fail(std::string(errors::kInvalidStorageEntry));
    case base::FileKind::directory: break;
  }
  auto entries = TRY(base::to_result(fs.list(path)));
  std::uint64_t total = 0;
  for (const auto& entry : entries) {
    // One link, odd entry or unreadable directory fails the whole total, and with it the write
    // that asked for it.
    total = TRY(checked_add(total, TRY(local_documents_total_size(fs, path / entry.name))));
  }
  return total;
}

Status refuse_links_below(const ContextRoot& root, const stdfs::path& path) {
  auto rest = components_below(root.data_dir, path);
  if (!rest) return fail_text(errors::kInvalidDestination);
  // The data directory itself is not examined, only what lies below it. For "a/b" below it, "a" is
  // checked first and then "a/b", so a link is found before anything is looked up through it.
  stdfs::path at = root.data_dir;
  for (const auto& part : *rest) {
    if (!base::is_plain_name(part)) return fail_text(errors::kInvalidDestination);
    at /= part;
    auto st = TRY(base::to_result(root.files().stat(at, false)));
    if (!st) return {};  // nothing further down exists yet
    if (st->kind == base::FileKind::symlink) return fail_text(errors::kStorageSymlink);
  }
  return {};
}

Status write_local_document(const ContextRoot& root, const stdfs::path& destination, std::string_view bytes) {
  // Held from the measuring to the end of the write. Otherwise two writers could both see the same
  // free space and together exceed the limit.
  auto lock = lock_document_storage();
  auto& fs = root.files();
  auto rest = components_below(root.data_dir, destination);
  if (!rest || rest->empty()) return fail_text(errors::kInvalidDestination);
  for (const auto& part : *rest) {
    if (!base::is_plain_name(part)) return fail_text(errors::kInvalidDestination);
  }
  if (rest->front() != kProjectMaterialsDirName && rest->front() != kPresetMaterialsDirName) {
    return fail_text(errors::kInvalidDestination);
  }

  const std::uint64_t projects = TRY(local_documents_total_size(fs, root.data_dir / kProjectMaterialsDirName));
  const std::uint64_t presets = TRY(preset_storage_size(fs, root.data_dir / kPresetMaterialsDirName));
  const std::uint64_t present = TRY(checked_add(projects, presets));
  // The first test keeps the subtraction from wrapping. With 1,073,741,000 bytes present, 824 more
  // still fit and 825 do not.
  if (present > kLocalStorageLimitBytes || bytes.size() > kLocalStorageLimitBytes - present) {
    return fail_text(errors::kStorageFull);
  }

  if (rest->size() < 2) return fail_text(errors::kDocumentStorageNoParent);
  const stdfs::path parent = destination.parent_path();
  // The directories on the way may lie outside the counted entries (a preset's previous copy):
  // none of them may lead elsewhere.
  TRY(refuse_links_below(root, parent));
  TRY(base::create_directories_durably(fs, parent));
  return write_bytes_atomically(fs, destination, bytes);
}

Status copy_stored_document(const ContextRoot& root, const stdfs::path& source, const stdfs::path& destination) {
  // Checked before reading, since the read could otherwise bring in a file from outside the data
  // directory.
  TRY(refuse_links_below(root, source));
  auto bytes = base::read_file(root.files(), source, kMaxCopiedDocumentBytes);
  if (!bytes) {
    // EFBIG is how a source above the size cap shows itself; other read errors pass on their own
    // message.
    if (bytes.error().code == EFBIG) return fail_text(errors::kStoredDocumentTooLarge);
    return fail(std::move(bytes.error().message));
  }
  return write_local_document(root, destination, base::to_string(*bytes));
}

Result<ProjectMaterial> add_project_material(const ContextRoot& root, ProjectContext& context,
                                             const stdfs::path& document_dir, std::string_view file_name,
                                             const ValidatedDocument& document) {
  if (context.materials.size() >= kMaxProjectDocuments) return fail(std::string(errors::kTooManyProjectDocuments));
  const std::string_view name = base::trim_white_space(file_name);
  if (name.empty()) return fail(std::string(errors::kDocumentNeedsName));
  std::uint64_t total = 0;
  // The sizes come from the context's entries, not from the disk, so the sum sticks at the maximum
  // instead of wrapping. A saturated total then fails the check below.
  for (const auto& m : context.materials) total = m.size_bytes > UINT64_MAX - total ? UINT64_MAX : total + m.size_bytes;
  if (document.size_bytes > kMaxContextDocumentBytes || total > kMaxContextDocumentBytes - document.size_bytes) {
    return fail(std::string(errors::kProjectDocumentsTooLarge));
  }

  ProjectMaterial material;
  material.id = new_project_material_id();
  material.file_name = std::string(name);
  material.mime_type = document.mime_type;
  material.size_bytes = document.size_bytes;
  const std::string stored = material.id + "." + document.extension;
  // Fails before anything touches the disk, so a refused name leaves no file behind.
  if (!material.set_local_file_name(stored)) return fail(std::string(errors::kInvalidMaterialName));

  // Comes before the directories are created, because creating them would follow a link and could
  // make them elsewhere.
  TRY(refuse_links_below(root, document_dir));
  TRY(base::create_directories_durably(root.files(), document_dir));
  TRY(write_local_document(root, document_dir / stored, document.content));
  // Added only once the file is written, so a failed write leaves the context as it was.
  context.materials.push_back(material);
  return material;
}

Status remove_project_material(const ContextRoot& root, ProjectContext& context, std::string_view material_id,
                               const stdfs::path& document_dir, std::string_view project_id) {
  std::optional<ProjectMaterial> removed;
  // An unknown identifier changes neither the list nor the modified flag, but the context is still
  // saved below.
  for (auto it = context.materials.begin(); it != context.materials.end(); ++it) {
    if (it->id == material_id) {
      removed = std::move(*it);
      context.materials.erase(it);
      context.preset_modified = true;
      break;
    }
  }
  // Saved before the file is deleted: a failure here keeps the file, and stopping in between
  // leaves an unused file rather than an entry that points to nothing.
  TRY(save_project_context(root, project_id, context));
  if (removed) {
    // A stored name that is not ours, or a way that passes a link, is never handed to a removal.
    if (auto path = stored_document_path(document_dir, *removed); path && refuse_links_below(root, *path)) {
      auto lock = lock_document_storage();
      (void)root.files().remove(*path);
    }
  }
  return {};
}

}  // namespace tolvek::context
