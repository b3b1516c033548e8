/*
 * Turns the entries a native file dialog returns into records and later trades a record's
 * identifier for the file's bytes. A pick runs from entries to local paths to records, and the
 * store takes the new selection last. The page holds only identifiers, so a read starts by taking
 * the path out of the store. The store's map is the one piece of shared state, guarded by its own
 * mutex; the file system is touched outside that lock.
 */
#include "documents/context_file_picker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/percent.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"

namespace tolvek::documents {
namespace {

std::string system_error_text(int error) { return std::strerror(error); }

// Only the text is folded to lower case, so the prefix must be given in lower case or it cannot
// match.
bool ascii_iprefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A file address of this machine ("file:///p" or "file://localhost/p") as its path.
Result<std::filesystem::path> path_of_file_url(std::string_view url) {
  std::string_view rest = url.substr(5);
  if (!rest.starts_with("//")) return fail("The file picker returned an address that is not a local file: " + std::string(url));
  rest.remove_prefix(2);
  // Nine characters are the host without its slash, so "localhost/tmp/a" becomes "/tmp/a". Another
  // host leaves no leading slash and fails below.
  if (ascii_iprefix(rest, "localhost/")) rest.remove_prefix(9);
  if (!rest.starts_with('/')) return fail("The file picker returned an address that is not a local file: " + std::string(url));
  // The cut comes before the decoding, so an escaped "%3F" stays part of the name:
  // "/a%3Fb.pdf?x=1" gives "/a?b.pdf".
  if (std::size_t query = rest.find_first_of("?#"); query != std::string_view::npos) rest = rest.substr(0, query);
  return std::filesystem::path(base::percent_decode_bytes(rest));
}

}  // namespace

Result<std::vector<std::filesystem::path>> picked_paths_from_dialog(const std::vector<std::string>& entries) {
  std::vector<std::filesystem::path> paths;
  paths.reserve(entries.size());
  for (const std::string& entry : entries) {
    if (ascii_iprefix(entry, "file:")) {
      paths.push_back(TRY(path_of_file_url(entry)));
    } else if (!entry.empty() && entry.front() == '/') {
      paths.emplace_back(entry);
    } else {
      return fail("The file picker returned an entry that is neither a local path nor a file address: " + entry);
    }
  }
  return paths;
}

Result<PickedFile> picked_file_from_path(const std::filesystem::path& path) {
  // The final component, as a path library without normalisation sees it: a trailing "." is
  // skipped, ".." or a root has none.
  std::filesystem::path name_source = path;
  while (name_source.has_filename() && name_source.filename() == ".") name_source = name_source.parent_path();
  std::filesystem::path file_name = name_source.filename();
  if (file_name.empty() || file_name == "..")
    return fail(base::utf8_lossy(path.native()) + " has no file name");
  // stat follows symbolic links, so the size is that of the target. It is the size at the time of
  // the pick; reading the file does not rely on it.
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return fail(system_error_text(errno));
  PickedFile file;
  file.id = TRY(base::new_uuid_v4_string());
  file.name = base::utf8_lossy(file_name.native());
  file.size = static_cast<std::uint64_t>(info.st_size);
  file.path = path;
  return file;
}

Result<std::vector<PickedFile>> build_picked_files(std::vector<std::filesystem::path> paths) {
  std::vector<PickedFile> files;
  files.reserve(paths.size());
  for (const auto& path : paths) files.push_back(TRY(picked_file_from_path(path)));
  return files;
}

// Each ASCII letter becomes a two-letter set and other bytes are copied, so "Mp3" gives
// "*.[mM][pP]3" and "a*" gives "*.[aA][*]".
std::vector<std::string> document_filter_patterns(const std::vector<std::string>& extensions) {
  std::vector<std::string> patterns;
  for (const std::string& extension : extensions) {
    std::string pattern = "*.";
    for (char c : extension) {
      char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      if (lower != upper) {
        pattern += '[';
        pattern += lower;
        pattern += upper;
        pattern += ']';
      } else if (c == '*' || c == '?' || c == '[' || c == ']') {
        // Pattern characters in an extension match only themselves.
        pattern += '[';
        pattern += c;
        pattern += ']';
      } else {
        pattern += c;
      }
    }
    patterns.push_back(std::move(pattern));
  }
  return patterns;
}

std::vector<records::PickedFile> picked_files_view(const std::vector<PickedFile>& files) {
  std::vector<records::PickedFile> view;
  view.reserve(files.size());
  for (const auto& file : files) view.push_back({file.id, file.name, file.size});
  return view;
}

std::string picked_files_json(const std::vector<PickedFile>& files) { return json::to_text(picked_files_view(files)); }

void PickedFiles::replace(const std::vector<PickedFile>& files) {
  std::lock_guard lock(mutex_);
  paths_.clear();
  for (const auto& file : files) paths_[file.id] = file.path;
}

// Lookup and removal happen under one lock, so of two calls with the same identifier only one gets
// the path.
std::optional<std::filesystem::path> PickedFiles::take(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = paths_.find(id);
  if (it == paths_.end()) return std::nullopt;
  std::filesystem::path path = std::move(it->second);
  paths_.erase(it);
  return path;
}

std::size_t PickedFiles::size() const {
  std::lock_guard lock(mutex_);
  return paths_.size();
}

// The store changes only after every entry has become a record, which is what keeps the earlier
// selection on a failure.
Result<std::vector<PickedFile>> record_picked_files(PickedFiles& store, const std::vector<std::string>& entries) {
  std::vector<std::filesystem::path> paths = TRY(picked_paths_from_dialog(entries));
  std::vector<PickedFile> files = TRY(build_picked_files(std::move(paths)));
  store.replace(files);
  return files;
}

Result<std::string> read_picked_file(PickedFiles& store, const std::string& id) {
  // The identifier is used up here, before the file is opened. If opening or reading then fails,
  // the file must be picked again.
  auto path = store.take(id);
  if (!path) return fail("The picked file is no longer available");
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_error_text(errno));
  // At most the cap plus one byte is read: a file that gives that byte is too big, whatever its real
  // size, and nothing beyond it is read.
  constexpr std::size_t limit = picked_file_read_cap + 1;
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int error = errno;
      ::close(fd);
      return fail(system_error_text(error));
    }
    // End of file. A file of exactly the cap ends here and passes the size check below, while one
    // byte more fills the limit and fails it.
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  if (bytes.size() > picked_file_read_cap) {
    ::close(fd);
    return fail(std::string(kPickedFileTooLarge));
  }
  ::close(fd);
  return bytes;
}

}  // namespace tolvek::documents
