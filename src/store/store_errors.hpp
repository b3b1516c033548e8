#pragma once
// What the settings and sessions stores answer the page when they refuse or fail: the one list of
// their error codes and messages, so that callers and tests name them instead of spelling them.

#include <string_view>

namespace tolvek::store {

// Codes.
inline constexpr std::string_view kAccountDeleted = "ACCOUNT_DELETED";

// Sessions and projects.
inline constexpr std::string_view kInvalidSessions = "Invalid sessions";
inline constexpr std::string_view kInvalidSessionId = "Invalid session id";
inline constexpr std::string_view kUnknownSession = "Unknown session";
// The signed-in account could not be told yet (the account is being loaded); the page retries.
inline constexpr std::string_view kAccountBusy = "The account is busy; try again";
inline constexpr std::string_view kSessionsNotInitialized = "Sessions storage is not initialized";
inline constexpr std::string_view kMissingSessionsState = "Missing sessions state";
inline constexpr std::string_view kSessionsStorageNoParent = "Sessions storage has no parent directory";
inline constexpr std::string_view kSessionsPathNoParent = "Tolvek sessions path has no parent directory";
inline constexpr std::string_view kProjectsPathNoParent = "Tolvek projects path has no parent directory";
inline constexpr std::string_view kUnreadableSessionsCopyUnnamed = "Could not name a copy of the unreadable sessions file";
inline constexpr std::string_view kDamagedJournalCopyUnnamed = "Could not name a copy of the damaged sessions journal";
inline constexpr std::string_view kMissingAudioSessionTimestamp = "Missing audio session timestamp";
inline constexpr std::string_view kInvalidAudioSessionTimestamp = "Invalid audio session timestamp";
inline constexpr std::string_view kTranscriptStorageBusy = "Transcript storage is busy; try deleting again";
// Followed by the file system's reason.
inline constexpr std::string_view kTranscriptStorageFailed = "Could not save or read the local transcript: ";

// Notes.
inline constexpr std::string_view kNotesLimitMessage =
    "Local notes have reached the 64 MiB limit. Export and delete older sessions to save more notes.";
inline constexpr std::string_view kNotesNoParentMessage = "Notes storage has no parent directory";

// Settings.
inline constexpr std::string_view kInvalidTransparency = "invalid Focus Mode transparency";
inline constexpr std::string_view kInvalidFocusGeometry = "invalid Focus Mode window geometry";
inline constexpr std::string_view kInvalidSettings = "invalid Tolvek settings";
inline constexpr std::string_view kSettingsNoParentMessage = "Settings path has no parent directory";
inline constexpr std::string_view kMainWindowMissing = "Could not find Tolvek's main window";

}  // namespace tolvek::store
