/*
 * Turns stored files into indexed prompt texts and keeps the latest ones for reuse. A lookup stats
 * the file, finds or creates its queue entry under the cache lock, then reads and indexes under
 * the lock of that entry's slot. Slow work on one document therefore does not hold up lookups of
 * others.
 */
#include "autopilot/context_pieces/material_cache.hpp"

#include "base/utf8.hpp"
#include "pdf_text/worker_run.hpp"

namespace tolvek::autopilot {
namespace {

std::string read_failure(std::string_view file_name, const base::FsError& error) {
  std::string text = "Could not read ";
  text += file_name;
  text += ": ";
  text += error.message;
  return text;
}

}  // namespace

std::string document_prompt_text(DocumentForPrompt document, const PdfTextReader& pdf_text) {
  std::string out = "PROJECT DOCUMENT: ";
  out += document.file_name;
  out += "\n\n";
  if (document.mime_type == "application/pdf") {
    // An unset reader is treated like a PDF without text, so the note is used in both cases.
    std::optional<std::string> text = pdf_text ? pdf_text(document.path) : std::nullopt;
    out += text ? *text : std::string("[No locally extractable PDF text]");
  } else {
    out += base::utf8_lossy(document.contents);
  }
  return out;
}

MaterialCache::MaterialCache()
    : MaterialCache(base::posix_file_system(),
                    [](const std::filesystem::path& path) { return pdf_text::pdf_text_for_prompt(path); }) {}

MaterialCache::MaterialCache(base::FileSystem& fs, PdfTextReader pdf_text) : fs_(&fs), pdf_text_(std::move(pdf_text)) {}

std::vector<std::filesystem::path> MaterialCache::cached_paths() const {
  std::lock_guard guard(lock_);
  std::vector<std::filesystem::path> out;
  for (const Entry& entry : queue_) out.push_back(entry.path);
  return out;
}

Result<SharedMaterial> MaterialCache::lookup(const std::filesystem::path& path, std::string_view material_id,
                                             std::string_view file_name, const records::ProjectMaterial& material) {
  // Taken before the read: if the file changes afterwards, the entry holds the older time or size,
  // and the next lookup sees the difference and rebuilds.
  const auto stat = fs_->stat(path, true);
  if (!stat) return fail(read_failure(file_name, stat.error()));
  // A stat that succeeds without a value means there is no such file, and is reported as ENOENT.
  if (!*stat) return fail(read_failure(file_name, base::fs_error(ENOENT)));
  const std::int64_t modified_ns = (*stat)->modified_ns;
  const std::uint64_t size = (*stat)->size;

  std::shared_ptr<Slot> slot;
  {
    std::lock_guard guard(lock_);
    std::optional<Entry> use;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->path != path) continue;
      Entry found = std::move(*it);
      // Erased whether or not it still matches. A match is appended again as the most recent, a
      // stale entry is dropped, and so a path occurs at most once in the queue.
      queue_.erase(it);
      if (found.modified_ns == modified_ns && found.size == size && found.material_id == material_id &&
          found.file_name == file_name)
        use = std::move(found);
      break;
    }
    // A new entry starts with an empty slot. With five entries queued, a sixth path first removes
    // the front one, leaving four, and is then appended as the fifth.
    if (!use) use = Entry{path, std::string(material_id), std::string(file_name), modified_ns, size,
                          std::make_shared<Slot>()};
    while (queue_.size() >= kMaterialCacheCapacity) queue_.pop_front();
    slot = use->slot;
    queue_.push_back(std::move(*use));
  }

  // The shared pointer keeps the slot alive even if its entry is evicted meanwhile.
  std::lock_guard slot_guard(slot->lock);
  if (slot->prepared) return slot->prepared;
  auto contents = base::read_file(*fs_, path);
  // A failure leaves the slot empty, so the next lookup tries the read again.
  if (!contents) return fail(read_failure(file_name, contents.error()));
  DocumentForPrompt document{std::string(file_name), material.mime_type, path,
                             std::string(reinterpret_cast<const char*>(contents->data()), contents->size())};
  std::string text = document_prompt_text(std::move(document), pdf_text_);
  slot->prepared = build_material_index(std::string(material_id), std::string(file_name), std::move(text));
  return slot->prepared;
}

MaterialCache& process_material_cache() {
  static MaterialCache cache;
  return cache;
}

Result<SharedMaterial> material_cache_lookup(MaterialCache& cache, const std::filesystem::path& path,
                                             std::string_view material_id, std::string_view file_name,
                                             const records::ProjectMaterial& material) {
  return cache.lookup(path, material_id, file_name, material);
}

}  // namespace tolvek::autopilot
