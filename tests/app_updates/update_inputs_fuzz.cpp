// Feeds arbitrary bytes to the readers of untrusted update input: the version reader of a PE file,
// the minisign signature and key parsers and the trusted comment's version field. None may crash or
// read outside its input, and what they accept keeps its shape. The package reader too: every path
// it hands on is relative and stays inside the tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app_updates/archive_version.hpp"
#include "app_updates/minisign.hpp"
#include "app_updates/package_archive.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvek;
  const base::ByteView bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto version = app_updates::read_archive_product_version(bytes)) {
    check(!version->empty() && base::is_valid_utf8(*version) && base::trim_white_space(*version) == *version);
  } else {
    check(version.error() == "ProductVersion not found");
  }
  if (const auto signature = app_updates::parse_signature_file(text)) {
    check(size <= app_updates::kMaxSignatureFileBytes);
    check(signature->trusted_comment.find('\n') == std::string::npos);
    (void)app_updates::read_trusted_comment_version(signature->trusted_comment);
  }
  (void)app_updates::parse_public_key_file(text);
  (void)app_updates::validate_archive_version(app_updates::read_trusted_comment_version(text));
  (void)app_updates::read_package_archive(bytes, [](const app_updates::PackageEntry& entry) -> tolvek::Result<app_updates::ContentSink> {
    const std::string_view path = entry.path;
    check(!path.empty() && path.front() != '/' && path.back() != '/');
    check(path != ".." && !path.starts_with("../") && path.find("/../") == std::string_view::npos && !path.ends_with("/.."));
    return app_updates::ContentSink{};
  });
  return 0;
}
