#include "diagnostics/identity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/atomic_file.hpp"
#include "base/bytes.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"

namespace tolvek::diagnostics {
namespace {

// Far more than any form of a UUID with white space around it.
constexpr std::uint64_t kLongestIdentityFile = 4096;

Result<std::string> identity_of_text(const std::string& text) {
  TRY(base::validate_utf8(text));
  const base::Uuid uuid = TRY(base::parse_uuid(base::trim_white_space(text)));
  return base::to_string(uuid);
}

std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

// Writes the new identity beside the target and links it into place, which never replaces a file:
// a start that raced this one and created the file first keeps its identity, and a crash mid-write
// leaves no half-written identity file behind. Answers false when the file existed by then.
Result<bool> create_identity_file(const std::filesystem::path& dir, const std::filesystem::path& target,
                                  const std::string& identity) {
  base::FileSystem& fs = base::posix_file_system();
  base::TemporaryFile temp = TRY(base::create_temporary_file(fs, dir));
  auto discard = [&] { base::discard_temporary_file(fs, temp); };
  if (auto written = fs.write(temp.fd, base::as_bytes(identity));
      !written) {
    discard();
    return fail(written.error().message);
  }
  if (auto synced = fs.sync(temp.fd); !synced) {
    discard();
    return fail(synced.error().message);
  }
  if (auto closed = fs.close(temp.fd); !closed) {
    temp.fd = -1;
    discard();
    return fail(closed.error().message);
  }
  temp.fd = -1;
  const int linked = ::link(temp.path.c_str(), target.c_str());
  const int link_error = errno;
  discard();
  if (linked != 0) {
    if (link_error == EEXIST) return false;
    return fail(os_error_text(link_error));
  }
  (void)fs.sync_directory(dir);
  return true;
}

}  // namespace

Result<std::string> establish_installation_identity(const std::filesystem::path& app_data_dir) {
  base::FileSystem& fs = base::posix_file_system();
  TRY(base::to_result(base::create_directories(fs, app_data_dir, 0700)));
  const std::filesystem::path file = app_data_dir / kInstallationIdFile;
  // Twice at most: a start that created the file between our read and our write wins.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto text = base::read_text_file(fs, file, kLongestIdentityFile);
    if (text) return identity_of_text(*text);
    if (!base::is_not_found(text.error())) return fail(text.error().message);
    const std::string identity = TRY(base::new_uuid_v4_string());
    if (TRY(create_identity_file(app_data_dir, file, identity))) return identity;
  }
  return fail("the installation identity file changed while it was being created");
}

}  // namespace tolvek::diagnostics
