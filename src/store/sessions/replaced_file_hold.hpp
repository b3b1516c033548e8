#pragma once
// A large file about to be replaced by a rename, held open across the rename. Dropping a file's last
// name frees its blocks there and then (with online discard, a wait on the device of tens of
// milliseconds for a file of tens of MiB); while the file is still open the rename only unlinks it,
// and the last close, which frees it, can happen on a thread of its own. The hold never reads the
// file and changes nothing on disk.

#include <cstdint>
#include <filesystem>

namespace tolvek::store {

class ReplacedFileHold {
 public:
  // Opens the file when it exists as a regular file; a hold that could not open it holds nothing.
  explicit ReplacedFileHold(const std::filesystem::path& path);
  // Closes the file here (after a failed replacement the file keeps its name, so this is cheap).
  ~ReplacedFileHold();
  ReplacedFileHold(const ReplacedFileHold&) = delete;
  ReplacedFileHold& operator=(const ReplacedFileHold&) = delete;

  // After the replacement: the last close of a large file happens on a thread that does nothing
  // else; a small one is closed at once.
  void release_replaced();

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace tolvek::store
