// Opens a new local transcript and appends turns to it until killed. Turn n says "turn n"; once it is
// committed (on the disk) the program writes "n\n" to standard output, so the parent knows which turns
// were acknowledged.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/uuid.hpp"
#include "runtime/task.hpp"
#include "voice/coordinator/transcript_store.hpp"

using namespace tolvek;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: voice_transcript_append_loop <data dir> <owner> <session>\n", stderr);
    return 2;
  }
  auto owner = base::parse_uuid_hyphenated(argv[2]);
  auto session = base::parse_uuid_hyphenated(argv[3]);
  if (!owner || !session) return 2;
  runtime::Runtime runtime(runtime::RuntimeOptions{.workers = 1, .blocking_threads = 1});
  auto opened = runtime::block_on(runtime, voice::open_local_transcript(runtime, argv[1], *session, "project",
                                                                       *owner, base::UtcTime{1'700'000'000, 0}));
  if (!opened || !*opened) {
    std::fprintf(stderr, "%s\n", opened ? opened->error().c_str() : opened.error().c_str());
    return 1;
  }
  voice::LocalTranscript transcript = std::move(**opened);
  for (std::uint64_t n = 1; n <= 100000; ++n) {
    // Lengths vary, so that a kill can land inside a line of any size.
    voice::TurnInput turn{fmt::format("turn {} {}", n, std::string(n % 7 * 300, 'x')), records::TurnSource::system,
                          n * 1000, n * 1000 + 500};
    auto appended = runtime::block_on(runtime, voice::append_transcript_turn(runtime, transcript, std::move(turn)));
    if (!appended || !*appended) {
      std::fprintf(stderr, "%s\n", appended ? appended->error().c_str() : appended.error().c_str());
      return 1;
    }
    const std::string line = fmt::format("{}\n", n);
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  }
  return 0;
}
