#pragma once
// The process-wide cache of prepared context documents: the prompt text of each of the five most
// recently used document files with its passages, rebuilt only when the file (its write time or
// size) or its identity (id, file name) changes. A second request for a document that is being
// prepared waits for that preparation and shares its result.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "autopilot/context_pieces/excerpts.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "records/project_material.hpp"

namespace tolvek::autopilot {

inline constexpr std::size_t kMaterialCacheCapacity = 5;

// The readable text of a stored PDF, or nothing.
using PdfTextReader = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// A stored document as it is read for prompting.
struct DocumentForPrompt {
  std::string file_name;
  std::string mime_type;
  std::filesystem::path path;
  std::string contents;
};

// "PROJECT DOCUMENT: <file name>\n\n" and the text: of a PDF (exactly "application/pdf") its
// extracted text or a note that it has none; of anything else the bytes as UTF-8, invalid
// sequences replaced by U+FFFD.
std::string document_prompt_text(DocumentForPrompt document, const PdfTextReader& pdf_text);

class MaterialCache {
 public:
  // Production reads through the real file system and the PDF text worker.
  MaterialCache();
  MaterialCache(base::FileSystem& fs, PdfTextReader pdf_text);

  // The prepared document at `path`, or "Could not read <file name>: <system error>". Blocks for a
  // read and a text extraction when the document is not prepared yet; run it on the blocking pool.
  Result<SharedMaterial> lookup(const std::filesystem::path& path, std::string_view material_id,
                                std::string_view file_name, const records::ProjectMaterial& material);

  // Paths in recency order, least recent first (for tests).
  std::vector<std::filesystem::path> cached_paths() const;

 private:
  struct Slot {
    std::mutex lock;
    SharedMaterial prepared;
  };
  struct Entry {
    std::filesystem::path path;
    std::string material_id;
    std::string file_name;
    std::int64_t modified_ns = 0;
    std::uint64_t size = 0;
    std::shared_ptr<Slot> slot;
  };

  base::FileSystem* fs_;
  PdfTextReader pdf_text_;
  mutable std::mutex lock_;
  std::deque<Entry> queue_;
};

// The one cache of the process.
MaterialCache& process_material_cache();

Result<SharedMaterial> material_cache_lookup(MaterialCache& cache, const std::filesystem::path& path,
                                             std::string_view material_id, std::string_view file_name,
                                             const records::ProjectMaterial& material);

}  // namespace tolvek::autopilot
