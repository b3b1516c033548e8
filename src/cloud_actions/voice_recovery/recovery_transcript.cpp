/*
 * Reads a transcript file into memory under a size cap, then walks its complete lines. The first
 * line that is not empty has to be a header matching the given owner and session, and each later
 * one a spoken turn carrying the next sequence number. File errors, an oversized file and bad
 * content come back as failures with a message. Success yields just the header's start time, since
 * the turns are checked and then dropped.
 */
#include "cloud_actions/voice_recovery/recovery_transcript.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "records/transcript.hpp"
#include "voice/coordinator/transcript_errors.hpp"

namespace tolvek::cloud_actions {
namespace {

// One byte past the largest file a transcript may be, so that a larger one shows.
constexpr std::size_t kReadLimit = records::kMaxTranscriptBytes + 1;

// Takes the error number as an argument because a close() between the failed call and this one may
// overwrite errno.
std::unexpected<std::string> system_failure(int error) {
  return fail(voice::local_transcript_error_message(std::strerror(error)));
}

Result<std::string> read_bounded(const std::filesystem::path& path) {
  // Never through a link, and never waiting on a FIFO put where the file belongs.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return system_failure(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return system_failure(error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return system_failure(EINVAL);
  }
  std::string bytes;
  // One byte more than the reported size leaves room for the read that returns 0: a 100-byte file
  // gets a 101-byte buffer and needs no doubling. A file that grew in the meantime goes through
  // the doubling below.
  bytes.resize(std::min<std::size_t>(kReadLimit, static_cast<std::size_t>(info.st_size) + 1));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      // A full buffer at the limit ends the reading, and the caller takes that length as too
      // large.
      if (bytes.size() >= kReadLimit) break;
      bytes.resize(std::min(kReadLimit, bytes.size() * 2));
    }
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return system_failure(error);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(filled);
  return bytes;
}

}  // namespace

Result<std::string> read_recovery_transcript_start(const std::filesystem::path& path, const base::Uuid& owner,
                                                   const base::Uuid& session) {
  const std::string bytes = TRY(read_bounded(path));
  if (bytes.size() >= kReadLimit) return fail(std::string(voice::kTranscriptTooLarge));
  const std::size_t last_feed = bytes.rfind('\n');
  if (last_feed == std::string::npos) return fail("Incomplete local transcript header");

  // For "H\nT1\nT2" the last feed is at 4, so the first 5 bytes are kept and "T2" is left out.
  const std::string_view whole(bytes.data(), last_feed + 1);
  std::optional<std::string> started_at;
  std::uint64_t turns = 0;
  std::size_t at = 0;
  while (at < whole.size()) {
    // Always finds a feed, because `whole` ends with one.
    const std::size_t end = whole.find('\n', at);
    const std::string_view line = whole.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    if (!started_at) {
      auto header = records::read_transcript_header(line);
      if (!header) return fail(std::string(voice::kInvalidTranscriptHeader));
      if (header->version != records::kTranscriptVersion || header->owner != owner || header->session_id != session)
        return fail(std::string(voice::kTranscriptOwnershipMismatch));
      // The header decoded, so its "started_at" is a string member of an object.
      boost::system::error_code ec;
      const boost::json::value parsed = boost::json::parse(line, ec);
      const auto* text = ec ? nullptr : parsed.as_object().at("started_at").if_string();
      if (!text) return fail(std::string(voice::kInvalidTranscriptHeader));
      started_at = std::string(text->c_str(), text->size());
      continue;
    }
    auto turn = records::read_spoken_turn(line);
    if (!turn) return fail(std::string(voice::kCorruptTranscript));
    ++turns;
    // The count was raised just before, so the first turn must be 1, and 1, 2, 4 fails at the
    // third turn. A turn that ends where it starts passes.
    if (turn->seq != turns || turn->end_ms < turn->start_ms)
      return fail(std::string(voice::kInvalidTranscriptSequence));
  }
  // Reached when the complete lines are all empty.
  if (!started_at) return fail("Missing transcript header");
  return std::move(*started_at);
}

}  // namespace tolvek::cloud_actions
