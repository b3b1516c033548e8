/*
 * Turns a JSON value into a file that is replaced as a whole, with the size cap enforced while the
 * text is being produced. The overloads of write_json_file_capped meet in one, which measures the
 * target and makes its directory; write_json_atomically then streams the value through a
 * CappedWriter into a temporary file. The writer must be flushed before that file is committed,
 * since the last bytes may still sit in its buffer.
 */
#include "store/atomic_writer.hpp"

#include <algorithm>

namespace tolvek::store {
namespace {

namespace stdfs = std::filesystem;
using base::FileSystem;
using base::FsError;

Status fail_fs(const FsError& error) { return fail(error.message); }

}  // namespace

Status CappedWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // The comparison comes first because the subtraction is unsigned. With a cap of 100 and a
    // count of 90 the room is 10, so an 11-byte chunk is refused before any of it reaches the
    // buffer or the file.
    const std::uint64_t room = count_ >= cap_ ? 0 : cap_ - count_;
    if (bytes.size() > room) {
      cap_reached_ = true;
      return fail(std::string(kNotesLimitMessage));
    }
    const std::size_t free = kCappedWriterBufferBytes - buffer_.size();
    if (bytes.size() <= free) {
      buffer_.append(bytes);
      count_ += bytes.size();
      return {};
    }
    // Buffered bytes go out first to keep the file in order. With 8,000 bytes held, a 300-byte
    // chunk does not fit the 192 free, so the buffer is flushed and the next pass of the loop
    // appends the chunk.
    if (!buffer_.empty()) {
      TRY(flush());
    }
    if (bytes.size() >= kCappedWriterBufferBytes) {
      // Larger than the whole buffer: straight to the file.
      if (auto put = fs_.write(fd_, base::as_bytes(bytes)); !put) return fail_fs(put.error());
      count_ += bytes.size();
      return {};
    }
  }
  return {};
}

Status CappedWriter::flush() {
  if (buffer_.empty()) return {};
  auto put = fs_.write(fd_, base::as_bytes(buffer_));
  // Cleared even when the write failed, so a later flush cannot send the same bytes again.
  buffer_.clear();
  if (!put) return fail_fs(put.error());
  return {};
}

Status capped_writer_write(CappedWriter& writer, std::string_view bytes) { return writer.write(bytes); }

JsonValueWriter json_value_writer(const boost::json::value& value, std::size_t piece_bytes) {
  // The value is captured by reference, so it must outlive the returned function.
  return [&value, piece_bytes](json::Sink& sink, json::Style style) -> Status {
    json::TextWriter writer(sink, style, piece_bytes);
    writer.value(value);
    return writer.finish();
  };
}

Result<std::uint64_t> write_json_file_capped(FileSystem& fs, const stdfs::path& path, const JsonValueWriter& value,
                                             std::uint64_t limit, bool pretty) {
  auto st = fs.stat(path, true);
  if (!st) return fail(std::move(st.error().message));
  const std::uint64_t current_size = *st ? (*st)->size : 0;
  auto dir = base::parent_directory(path);
  if (!dir) return fail(std::string(kNotesNoParentMessage));
  TRY(create_directories_durably(fs, *dir));
  return write_json_atomically(fs, path, value, limit, current_size, pretty);
}

Result<std::uint64_t> write_json_file_capped(const stdfs::path& path, const JsonValueWriter& value,
                                             std::uint64_t limit, bool pretty) {
  return write_json_file_capped(base::posix_file_system(), path, value, limit, pretty);
}

Result<std::uint64_t> write_json_file_capped(const stdfs::path& path, const boost::json::value& value,
                                             std::uint64_t limit, bool pretty) {
  return write_json_file_capped(base::posix_file_system(), path, json_value_writer(value), limit, pretty);
}

Result<std::uint64_t> write_json_atomically(FileSystem& fs, const stdfs::path& path, const JsonValueWriter& value,
                                            std::uint64_t limit, std::uint64_t current_size, bool pretty) {
  auto dir = base::parent_directory(path);
  if (!dir) return fail(std::string(kStorageNoParentMessage));
  auto temp = TRY(base::create_temporary_file(fs, *dir));
  auto discard = [&](std::string message) -> Result<std::uint64_t> {
    base::discard_temporary_file(fs, temp);
    return fail(std::move(message));
  };
  CappedWriter writer(fs, temp.fd, std::max(limit, current_size));
  const Status written = value(writer, pretty ? json::Style::indented : json::Style::compact);
  // Asked before the status, so that a refused chunk yields the limit message whatever the value's
  // writer returned.
  if (writer.cap_reached()) return discard(std::string(kNotesLimitMessage));
  if (!written) return discard(written.error());
  if (auto flushed = writer.flush(); !flushed) return discard(flushed.error());
  TRY(base::commit_temporary_file(fs, temp, path, *dir));
  return writer.count();
}

}  // namespace tolvek::store
