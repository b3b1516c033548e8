#pragma once
// What the local backend tells its user: one line on standard output and the same line appended to
// local-platform.log in its state folder (0600). Secrets (keys, tokens) never go through here; the
// one-time codes do, since showing them is how the e-mail is stood in for.

#include <filesystem>
#include <mutex>
#include <string_view>

namespace tolvek::local_platform {

class Console {
 public:
  explicit Console(std::filesystem::path log_file);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void line(std::string_view text);

 private:
  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace tolvek::local_platform
