#pragma once
// The capped JSON writer of the stores, on the atomic whole-file replacement of base/atomic_file:
// write_json_file_capped streams JSON text through a CappedWriter, which refuses to let the file
// grow past the notes cap; it creates missing directories and returns the size written. A failed
// write deletes its temporary file and leaves the target as it was.
//
// The byte writer and the durable directory creation live in base; they are named here too, so that
// the stores reach every writer through one header.
//
// The writers hold no lock: writes of one target are serialised by the store that owns it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/atomic_file.hpp"
#include "base/bytes.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "json/writer.hpp"
#include "store/store_errors.hpp"

namespace tolvek::store {

// 64 MiB: the limit that callers of write_json_file_capped pass for notes and sessions.
inline constexpr std::uint64_t LOCAL_NOTES_LIMIT_BYTES = 67'108'864;
// For a caller that has applied the cap rule itself.
inline constexpr std::uint64_t NO_NOTES_LIMIT = std::numeric_limits<std::uint64_t>::max();

using base::kRenameAttempts;
using base::kRenameRetryDelayMs;
using base::kStorageNoParentMessage;
using base::kTemporaryNameAttempts;

inline constexpr std::size_t kCappedWriterBufferBytes = 8'192;

// The byte sink of one capped write: an 8 KiB buffer over the open temporary file, the count of
// bytes accepted, the effective cap and whether a chunk was refused for the cap. The count never
// exceeds the cap; after a successful write it equals the file's size.
class CappedWriter final : public json::Sink {
 public:
  CappedWriter(base::FileSystem& fs, int fd, std::uint64_t cap) : fs_(fs), fd_(fd), cap_(cap) {
    buffer_.reserve(kCappedWriterBufferBytes);
  }

  // Accepts the whole chunk or fails: with kNotesLimitMessage when it would cross the cap (none of
  // its bytes is taken and cap_reached() becomes true), or with the file's failure.
  Status write(std::string_view bytes) override;
  // Writes what is left in the buffer to the file.
  Status flush();

  std::uint64_t count() const { return count_; }
  std::uint64_t cap() const { return cap_; }
  bool cap_reached() const { return cap_reached_; }

 private:
  base::FileSystem& fs_;
  int fd_;
  std::string buffer_;
  std::uint64_t count_ = 0;
  std::uint64_t cap_;
  bool cap_reached_ = false;
};

Status capped_writer_write(CappedWriter& writer, std::string_view bytes);

// A value that can write its JSON text into a sink in either layout, stopping at the sink's first
// failure and passing it up (for example a record's stored_session_write_pretty).
using JsonValueWriter = std::function<Status(json::Sink& sink, json::Style style)>;

// Writes a parsed value through the common JSON writer, handing the sink pieces of about
// `piece_bytes` (a large file is written and flushed faster in large pieces).
JsonValueWriter json_value_writer(const boost::json::value& value,
                                  std::size_t piece_bytes = kCappedWriterBufferBytes);

// Stores the value as JSON at `path`, creating missing directories. The file may be no larger than
// the larger of `limit` and the target's size before the write. Returns the new file's size.
Result<std::uint64_t> write_json_file_capped(base::FileSystem& fs, const std::filesystem::path& path,
                                             const JsonValueWriter& value, std::uint64_t limit, bool pretty);
Result<std::uint64_t> write_json_file_capped(const std::filesystem::path& path, const JsonValueWriter& value,
                                             std::uint64_t limit, bool pretty);
Result<std::uint64_t> write_json_file_capped(const std::filesystem::path& path, const boost::json::value& value,
                                             std::uint64_t limit, bool pretty);

// The file work of write_json_file_capped for a target whose directory exists; `current_size` is the
// target's size measured before the write (0 when absent).
Result<std::uint64_t> write_json_atomically(base::FileSystem& fs, const std::filesystem::path& path,
                                            const JsonValueWriter& value, std::uint64_t limit,
                                            std::uint64_t current_size, bool pretty);

using base::create_directories_durably;
using base::is_temporary_file_name;
using base::write_file_atomically;

}  // namespace tolvek::store
