/*
 * Collects the messages as compile-time views of string literals, which stay valid for the whole
 * run; code that builds an error copies them into a std::string. Most are sentences to show as
 * they are, and a few are upper-case codes. Numbers inside the texts are plain characters, so
 * changing a limit constant means changing its message here as well.
 */
#pragma once
// The fixed error texts of the context code, in one place. The operating system's own texts (a
// failed rename, a missing file) are passed on as they come.

#include <string_view>

#include "base/error_codes.hpp"

namespace tolvek::context::errors {

// Storage helpers.
inline constexpr std::string_view kStorageNoFileName = "Storage path has no file name";
// The generic and the preset storage helpers have separate texts for the same two path faults, so
// the message tells which kind of path was malformed.
inline constexpr std::string_view kStorageNoParent = "Storage path has no parent directory";
inline constexpr std::string_view kPresetStorageNoParent = "Preset storage path has no parent directory";
inline constexpr std::string_view kPresetStorageNoFileName = "Preset storage path has no file name";

// Project context files.
inline constexpr std::string_view kInvalidProjectId = "Invalid project identifier";
inline constexpr std::string_view kContextPathNoParent = "Project context path has no parent directory";

// Document validation.
inline constexpr std::string_view kSupportedFormats = "Supported formats: PDF, DOCX, XLSX, PPTX, TXT, MD, CSV, JSON";
inline constexpr std::string_view kFileEmpty = "The selected file is empty";
inline constexpr std::string_view kFileTooLarge = "Choose a file no larger than 5 MB";
inline constexpr std::string_view kNotPdf = "The selected file is not a valid PDF";
inline constexpr std::string_view kNotOffice = "The selected file is not a valid Office document";
inline constexpr std::string_view kNotText = "The selected file is not readable text";
// A code rather than a sentence, unlike the Word text below, so it must stay exactly as spelled
// for anything that compares it.
inline constexpr std::string_view kPdfNoText = "DOCUMENT_PDF_NO_TEXT";
inline constexpr std::string_view kWordNoText = "The Word document contains no readable text";
// Office text is read by a reader that start-up installs; without one, Office files cannot be read.
inline constexpr std::string_view kOfficeReaderUnavailable = "DOCUMENT_OFFICE_READER_UNAVAILABLE";

// Project documents and local document storage.
inline constexpr std::string_view kTooManyProjectDocuments = "A project can hold up to 5 documents";
// Also the answer for a name made only of white space, because the name is trimmed before the
// check.
inline constexpr std::string_view kDocumentNeedsName = "The document needs a file name";
// The total includes the document being added: 25 MB here is 26,214,400 bytes, so 20,000,000
// stored bytes leave room for 6,214,400 more.
inline constexpr std::string_view kProjectDocumentsTooLarge = "Project documents are limited to 25 MB in total";
// Covers a path outside the data directory, a component that is not a plain name, and a write
// whose first component is neither of the two document directories.
inline constexpr std::string_view kInvalidDestination = "Invalid document destination";
// Also returned when adding up the stored sizes would overflow 64 bits.
inline constexpr std::string_view kStorageFull =
    "Local documents have reached the 1 GiB limit. Remove documents or unused context presets before adding more.";
// Returned when a destination names one of the two document directories itself, with no file below
// it.
inline constexpr std::string_view kDocumentStorageNoParent = "Document storage has no parent directory";
inline constexpr std::string_view kStorageSymlink = "Local document storage contains a symbolic link";
// For an entry that is neither a regular file, a directory nor a symbolic link, such as a socket
// or a pipe.
inline constexpr std::string_view kInvalidStorageEntry = "Invalid local document storage entry";
inline constexpr std::string_view kStoredDocumentTooLarge = "Stored document exceeds the context limit";

// Context limits.
using base::kJobTooLarge;
inline constexpr std::string_view kInstructionsTooLong = "Custom instructions are limited to 5000 characters";
inline constexpr std::string_view kTooManyContextDocuments = "A context can hold up to 5 documents";
inline constexpr std::string_view kContextDocumentsTooLarge = "Context documents are limited to 25 MB in total";

// Presets and their documents.
inline constexpr std::string_view kPresetMaterialNoParent = "Preset material path has no parent directory";
inline constexpr std::string_view kInvalidMaterialName = "Invalid stored context material name";
inline constexpr std::string_view kInvalidMaterialExtension = "Invalid stored context material extension";
inline constexpr std::string_view kInvalidPresetId = "Invalid context preset identifier";
inline constexpr std::string_view kPresetGone = "The context preset no longer exists";
inline constexpr std::string_view kDefaultPresetLocked = "The default preset cannot be modified";
// Returned when the path of the presets file has no parent directory.
inline constexpr std::string_view kInvalidPresetStorage = "Invalid preset storage";
inline constexpr std::string_view kPresetNameRequired = "Preset name is required";
inline constexpr std::string_view kPresetNameTooLong = "Preset names are limited to 80 characters";
inline constexpr std::string_view kPresetNameTaken = "A preset with this name already exists";
inline constexpr std::string_view kUnsupportedLanguage = "Choose a supported context language";

// Project context commands.
inline constexpr std::string_view kTargetContextExists = "The target context already exists";

// The document upload request.
inline constexpr std::string_view kMissingPresetHeader = "Missing context preset identifier";
inline constexpr std::string_view kMissingProjectHeader = "Missing project identifier";
inline constexpr std::string_view kMissingFileNameHeader = "Missing document file name";
inline constexpr std::string_view kHeaderNotText = "failed to convert header to a str";
inline constexpr std::string_view kBodyNotBinary = "Document body must be binary";

}  // namespace tolvek::context::errors
