#pragma once
// The texts of the local transcript store's failures, as the session task and the page show them.

#include <string>
#include <string_view>

#include "base/fs.hpp"

namespace tolvek::voice {

inline constexpr std::string_view kTranscriptFileErrorPrefix = "Could not save or read the local transcript: ";
inline constexpr std::string_view kInvalidTranscriptProject = "Invalid transcript project identifier";
inline constexpr std::string_view kInvalidTranscriptDirectory = "Invalid transcript directory";
inline constexpr std::string_view kInvalidTranscriptTurn = "Invalid local transcript turn";
// The one file is full; the session has to end and a new one starts a new file.
inline constexpr std::string_view kTranscriptFileFull =
    "This local transcript has reached its storage limit; start a new Listen session";
// All transcripts of the data folder together are full: a code the page acts on.
inline constexpr std::string_view kTranscriptStorageFull = "LOCAL_TRANSCRIPT_STORAGE_FULL";
inline constexpr std::string_view kTranscriptStorageOverflow = "Transcript storage size overflow";
inline constexpr std::string_view kTranscriptBackgroundFailed = "background task failed";

inline constexpr std::string_view kMissingCommittedHeader = "Missing local transcript header";
inline constexpr std::string_view kTranscriptTooLarge = "Local transcript is too large";
inline constexpr std::string_view kInvalidTranscriptHeader = "Invalid local transcript header";
inline constexpr std::string_view kTranscriptOwnershipMismatch = "Local transcript ownership mismatch";
inline constexpr std::string_view kCorruptTranscript = "Corrupt local transcript";
inline constexpr std::string_view kInvalidTranscriptSequence = "Invalid local transcript sequence";
inline constexpr std::string_view kCommittedRecordMissing = "Committed transcript record is missing";

inline constexpr std::string_view kListenBusy = "Listen is busy; try deleting again";
inline constexpr std::string_view kTranscriptStorageBusy = "Transcript storage is busy; try deleting again";
inline constexpr std::string_view kStopListenFirst = "Stop Listen before deleting the session";
inline constexpr std::string_view kInvalidHeaderForDeletion = "Invalid transcript header";

// "Could not save or read the local transcript: " and the system's text.
inline std::string local_transcript_error_message(std::string_view system_text) {
  return std::string(kTranscriptFileErrorPrefix) + std::string(system_text);
}

inline std::string fs_message(const base::FsError& error) { return local_transcript_error_message(error.message); }

}  // namespace tolvek::voice
