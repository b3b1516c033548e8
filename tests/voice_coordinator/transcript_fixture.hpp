/*
 * Gives the transcript tests fixed ids, small file helpers and a fixture that drives the store's
 * coroutines to their end. Each test gets its own temporary folder and runtime, and open() and
 * append() block until the operation is over, so a test reads as plain sequential code. The file
 * helpers go around the store, which lets a test make contents that the store itself would not
 * write.
 */
#pragma once
// A data folder of its own and a runtime for each transcript test, with the store's operations run to
// their end from the test's thread.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "runtime/task.hpp"
#include "support/temp_dir.hpp"
#include "voice/coordinator/transcript_reader.hpp"
#include "voice/coordinator/transcript_store.hpp"

namespace tolvek::voice::test {

namespace stdfs = std::filesystem;

// The text must be a valid hyphenated UUID, as the parse result is used unchecked.
inline base::Uuid uuid(std::string_view text) { return *base::parse_uuid_hyphenated(text); }
inline const base::Uuid kOwner = uuid("5f0c8a4e-2b7d-4c61-9e3a-0d9b1f6a7c25");
inline const base::Uuid kOtherOwner = uuid("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
inline const base::Uuid kSession = uuid("5b3f2a1e-8c4d-4e6f-9a0b-1c2d3e4f5a6b");
inline const base::UtcTime kStarted{1'700'000'000, 250'000'000};

// A file that can't be opened reads as an empty string.
inline std::string read_all(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// Makes the missing folders and replaces earlier contents. The temporary stream closes at the end
// of the statement, so a reader opened afterwards sees all the bytes.
inline void write_all(const stdfs::path& path, const std::string& bytes) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
// A file of `size` bytes that takes no room on the disk.
inline void sparse_file(const stdfs::path& path, std::uint64_t size) {
  // The file must exist before it can be resized; growing it fills it with zeros.
  write_all(path, "");
  stdfs::resize_file(path, size);
}

// The order of the fields matters: data_ is taken from dir_, and runtime_ comes last so that its
// threads end before the folder object goes.
class TranscriptTest : public ::testing::Test {
 protected:
  tolvek::test::TempDir dir_{"voice-transcripts"};
  stdfs::path data_ = dir_.path();
  runtime::Runtime runtime_{runtime::RuntimeOptions{.workers = 2, .blocking_threads = 2}};

  Result<LocalTranscript> open(const base::Uuid& session = kSession, std::optional<base::Uuid> owner = kOwner,
                               std::string project = "project-1",
                               base::FileSystem& fs = base::posix_file_system()) {
    auto ran = runtime::block_on(runtime_, open_local_transcript(runtime_, data_, session, std::move(project), owner,
                                                                 kStarted, fs));
    // There are two layers of result: the outer one tells whether the task ran, the inner one
    // whether the store succeeded. Both failures come out as one error.
    if (!ran) return fail(ran.error());
    return std::move(*ran);
  }
  Result<records::SpokenTurn> append(LocalTranscript& t, std::string text, std::uint64_t start = 0,
                                     std::uint64_t end = 10,
                                     records::TurnSource source = records::TurnSource::system) {
    auto ran = runtime::block_on(runtime_, append_transcript_turn(runtime_, t, TurnInput{std::move(text), source, start, end}));
    if (!ran) return fail(ran.error());
    return std::move(*ran);
  }
};

}  // namespace tolvek::voice::test
