#pragma once
// The document upload request of the two add-document commands: the document's bytes as a raw
// body, the target (a preset or a project) and the percent-encoded file name in headers. The file
// name only ever gives a display name and an extension; it never names a stored file.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "desktop/command.hpp"

namespace tolvek::context {

inline constexpr std::string_view kPresetIdHeader = "x-preset-id";
inline constexpr std::string_view kProjectIdHeader = "x-project-id";
inline constexpr std::string_view kFileNameHeader = "x-file-name";

struct DocumentUpload {
  std::string target_id;  // as sent: neither decoded nor trimmed, possibly empty
  std::string file_name;  // percent-decoded UTF-8
  std::string bytes;
};

// The first value of the header (names compared without regard to ASCII case), or none.
const std::string* find_upload_header(const desktop::Headers& headers, std::string_view name);

// Checks, in order: the target header, the file name header (decoded), the body (none: the page sent
// no raw body). `missing_target` is the error for a missing target header.
Result<DocumentUpload> take_document_upload(const desktop::Headers& headers, std::optional<std::string> body,
                                            std::string_view target_header, std::string_view missing_target);

}  // namespace tolvek::context
