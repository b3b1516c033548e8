/*
 * Turns request headers and an optional raw body into an upload, stopping at the first part that
 * is missing or malformed. Both headers go through the same lookup and character check, and the
 * body is moved in only once they have passed.
 */
#include "context/document_upload.hpp"

#include "base/percent.hpp"
#include "context/errors.hpp"

namespace tolvek::context {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Visible ASCII and horizontal tab only.
bool is_header_text(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7e)) return false;
  }
  return true;
}

Result<std::string> header_text(const desktop::Headers& headers, std::string_view name, std::string_view missing) {
  const std::string* value = find_upload_header(headers, name);
  // Only an absent header is missing; an empty value passes both checks and is returned as an
  // empty string.
  if (value == nullptr) return fail(std::string(missing));
  if (!is_header_text(*value)) return fail(std::string(errors::kHeaderNotText));
  return *value;
}

}  // namespace

// The pointer refers into `headers`, so it is valid only while they live unchanged.
const std::string* find_upload_header(const desktop::Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return &value;
  }
  return nullptr;
}

Result<DocumentUpload> take_document_upload(const desktop::Headers& headers, std::optional<std::string> body,
                                            std::string_view target_header, std::string_view missing_target) {
  DocumentUpload upload;
  upload.target_id = TRY(header_text(headers, target_header, missing_target));
  const std::string encoded = TRY(header_text(headers, kFileNameHeader, errors::kMissingFileNameHeader));
  // A name with "é" travels as "%C3%A9", which passes the ASCII check, and becomes UTF-8 here.
  upload.file_name = TRY(base::percent_decode_utf8(encoded));
  // Tests presence, not length: an empty raw body is accepted at this point.
  if (!body) return fail(std::string(errors::kBodyNotBinary));
  upload.bytes = std::move(*body);
  return upload;
}

}  // namespace tolvek::context
