/*
 * Reads a recorded multipart/form-data request back into its parts and answers it like a
 * transcription endpoint. The reader walks the body from delimiter to delimiter and gives up on
 * the first departure from the expected layout, so a sloppy client shows up as a 400.
 */
#include "support/fake_provider/transcription_form.hpp"

#include <boost/json.hpp>

#include "support/fake_provider/provider_scripts.hpp"

namespace tolvek::test {
namespace {

// Takes the first place where name and "=" occur, matching case. A quoted value runs to the next
// quote with no unescaping, an unquoted one to the next ";" or the end. Missing and unterminated
// values both give an empty string.
std::string header_parameter(const std::string& header, const std::string& name) {
  const std::string key = name + "=";
  std::size_t at = header.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  if (at < header.size() && header[at] == '"') {
    const std::size_t end = header.find('"', at + 1);
    return end == std::string::npos ? std::string() : header.substr(at + 1, end - at - 1);
  }
  return header.substr(at, header.find(';', at) - at);
}

}  // namespace

std::optional<std::map<std::string, FormPart>> read_form(const RecordedRequest& request) {
  const std::string type = request.header("Content-Type");
  if (!type.starts_with("multipart/form-data")) return std::nullopt;
  const std::string boundary = header_parameter(type, "boundary");
  if (boundary.empty()) return std::nullopt;
  const std::string& body = request.body;
  const std::string delimiter = "--" + boundary;
  // No preamble is accepted: the first delimiter must be the first bytes of the body.
  if (!body.starts_with(delimiter + "\r\n")) return std::nullopt;
  std::map<std::string, FormPart> parts;
  std::size_t at = delimiter.size() + 2;
  for (;;) {
    const std::size_t head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string::npos) return std::nullopt;
    const std::string head = body.substr(at, head_end - at);
    // The search starts right behind the blank line, so an empty value is found too, with length
    // 0. The line break before the delimiter is not part of the value.
    const std::size_t next = body.find("\r\n" + delimiter, head_end + 4);
    if (next == std::string::npos) return std::nullopt;
    FormPart part;
    part.value = body.substr(head_end + 4, next - head_end - 4);
    std::string name;
    std::size_t line_start = 0;
    while (line_start <= head.size()) {
      std::size_t line_end = head.find("\r\n", line_start);
      if (line_end == std::string::npos) line_end = head.size();
      const std::string line = head.substr(line_start, line_end - line_start);
      if (line.starts_with("Content-Disposition: form-data;")) {
        // The leading space keeps this from matching the "name=" inside "filename=".
        name = header_parameter(line, " name");
        part.filename = header_parameter(line, "filename");
      } else if (line.starts_with("Content-Type: ")) {
        part.content_type = line.substr(14);
      }
      line_start = line_end + 2;
    }
    if (name.empty() || parts.contains(name)) return std::nullopt;
    parts.emplace(name, std::move(part));
    at = next + 2 + delimiter.size();
    // The closing delimiter has to be the very end of the body; bytes after it make the form
    // invalid.
    if (body.compare(at, 4, "--\r\n") == 0 && at + 4 == body.size()) return parts;
    if (body.compare(at, 2, "\r\n") != 0) return std::nullopt;
    at += 2;
  }
}

ScriptedAnswer transcription_answer(const RecordedRequest& request, const std::string& text) {
  auto form = read_form(request);
  // The file part must also have a filename, so a plain field called "file" is refused.
  if (!form || !form->contains("file") || !form->contains("model") || form->at("file").filename.empty())
    return error_answer(400, "Invalid transcription request: a multipart form with file and model is required");
  return text_answer(200, "application/json", boost::json::serialize(boost::json::object{{"text", text}}));
}

}  // namespace tolvek::test
