/*
 * Locates, loads, repairs and saves the context files of projects, and derives a fingerprint and a
 * language from their content. Loading flags a context it had to repair, and saving acts on that
 * flag by copying the original aside before replacing it. Neither takes a lock, so a caller that
 * changes a context must hold lock_context_storage from load to save. The writer's account is not
 * part of the record: each save reads it back from the file about to be replaced.
 */
#include "context/project_context_files.hpp"

#include <boost/json.hpp>
#include <fmt/ranges.h>

#include "base/atomic_file.hpp"
#include "base/local_id.hpp"
#include "base/siphash.hpp"
#include "base/uuid.hpp"
#include "context/errors.hpp"
#include "context/storage_helpers.hpp"
#include "diagnostics/log.hpp"
#include "json/value_reader.hpp"
#include "json/writer.hpp"
#include "os/ocr/ocr_languages.hpp"

namespace tolvek::context {

namespace stdfs = std::filesystem;
using records::ProjectContext;

Status validate_project_id(std::string_view project_id) {
  if (!base::is_local_id(project_id)) return fail(std::string(errors::kInvalidProjectId));
  return {};
}

// Answers the path of the "<id>.json" file itself, not of a directory.
Result<stdfs::path> project_context_dir(const ContextRoot& root, std::string_view project_id) {
  TRY(validate_project_id(project_id));
  return root.data_dir / kProjectContextDirName / (std::string(project_id) + ".json");
}

Result<stdfs::path> project_materials_dir(const ContextRoot& root, std::string_view project_id) {
  TRY(validate_project_id(project_id));
  return root.data_dir / kProjectMaterialsDirName / std::string(project_id);
}

// The returned lock must be kept in a named variable, since a dropped result unlocks at once. The
// mutex is created on first use, which C++ makes safe between threads, and taking it twice on one
// thread deadlocks.
std::unique_lock<std::mutex> lock_context_storage() {
  static std::mutex context_storage_mutex;
  return std::unique_lock<std::mutex>(context_storage_mutex);
}

// Works by trial: each member is put into a copy of the object built so far, and the copy is kept
// only if it still reads as a context. One bad member thus costs only itself. Example: a readable
// "language" beside an unreadable "mode" keeps the language, leaves the default mode and notes
// "mode".
RepairedContext repair_project_context(const boost::json::object& file_object) {
  RepairedContext out;
  // Starting from the default's full form means members the file lacks, or loses here, still have
  // a value.
  boost::json::object built = records::project_context_to_value(records::project_context_default()).as_object();
  for (const auto& member : file_object) {
    boost::json::value value = member.value();
    if (member.key() == "materials") {
      if (value.is_array()) {
        boost::json::array kept;
        const auto& all = value.get_array();
        for (const auto& element : all) {
          // Each document is tested alone, because one bad element would otherwise make the whole
          // list fail the trial below.
          if (records::project_material_from_value(element)) kept.push_back(element);
        }
        if (kept.size() < all.size()) {
          // Example: five elements of which two do not read give the note "2 of 5 materials".
          out.notes.push_back(fmt::format("{} of {} materials", all.size() - kept.size(), all.size()));
        }
        value = std::move(kept);
      } else {
        value = boost::json::array();
      }
    }
    // A copy, so that a member that fails leaves `built` as it was for the next one.
    boost::json::object candidate = built;
    candidate[member.key()] = std::move(value);
    if (records::project_context_from_value(candidate)) {
      built = std::move(candidate);
    } else {
      out.notes.emplace_back(member.key());
    }
  }
  auto read = records::project_context_from_value(built);
  out.context = read ? std::move(*read) : records::project_context_default();
  // Set even when the default had to stand in, because the next save must keep the original in
  // that case as well.
  out.context.repaired = true;
  return out;
}

Result<ProjectContext> load_project_context(const ContextRoot& root, std::string_view project_id) {
  TRY(validate_project_id(project_id));
  const stdfs::path path = TRY(project_context_dir(root, project_id));
  auto& fs = root.files();
  // Only a file that is not there means "no context yet": any other failure to look at it must not
  // turn into the default, which the next save would write over the real file.
  auto st = TRY(base::to_result(fs.stat(path, true)));
  // An empty result means the file is absent, while a failed look has already returned as an
  // error.
  if (!st) return records::project_context_default();
  const std::string text = TRY(base::to_result(base::read_text_file(fs, path)));
  // The record reader also takes the positional array form, which would read "[]" as the default
  // context: only an object is a context file, anything else is moved aside before a save replaces it.
  auto value = json::parse(text);
  if (value && value->is_object()) {
    if (auto context = records::project_context_parse(text)) return std::move(*context);
  }
  if (!value || !value->is_object()) {
    // The move has to succeed before the default is given: after a failed one the error is
    // returned, or the next save would write over content nobody has a copy of.
    const stdfs::path moved = TRY(back_up_unreadable_presets(fs, path));
    TOLVEK_LOG_DIAGNOSTIC("Moved the unreadable project context to {}", moved.string());
    return records::project_context_default();
  }
  // Only the answer is repaired. The file keeps its damaged content until a save, which copies it
  // aside first.
  RepairedContext repaired = repair_project_context(value->get_object());
  TOLVEK_LOG_DIAGNOSTIC("A saved project context has fields this version cannot read; kept the rest: {}",
                        fmt::join(repaired.notes, ", "));
  return std::move(repaired.context);
}

Status keep_repaired_context_original(base::FileSystem& fs, const stdfs::path& path, const ProjectContext& context) {
  if (!context.repaired) return {};
  // A file whose state cannot be read is not overwritten without its copy: the error stops the save.
  auto st = TRY(base::to_result(fs.stat(path, true)));
  // The file can have gone since the load; then there is no original left to keep.
  if (!st) return {};
  // Copied and not moved, so the project still has its file if the write that follows fails.
  const stdfs::path copy = TRY(copy_to_backup(fs, path));
  TOLVEK_LOG_DIAGNOSTIC("Kept the repaired project context's original as {}", copy.string());
  return {};
}

namespace {

using Writer = std::optional<std::string>;

// The writer the existing file at `path` records; none when it records none.
Result<Writer> recorded_writer(base::FileSystem& fs, const stdfs::path& path) {
  const std::string text = TRY(base::to_result(base::read_text_file(fs, path)));
  auto value = json::parse(text);
  // Content without a usable writer gives an empty answer, while a failed read is an error.
  // Callers depend on the difference: a save stops on the error but goes on without a writer.
  if (!value || !value->is_object()) return Writer();
  const auto* writer = value->get_object().if_contains(kContextWriterKey);
  if (writer == nullptr || !writer->is_string()) return Writer();
  return Writer(std::string(writer->get_string()));
}

}  // namespace

Result<Writer> project_context_writer(const ContextRoot& root, std::string_view project_id) {
  if (!validate_project_id(project_id)) return Writer();
  const stdfs::path path = TRY(project_context_dir(root, project_id));
  auto st = TRY(base::to_result(root.files().stat(path, true)));
  if (!st) return Writer();
  return recorded_writer(root.files(), path);
}

Result<std::vector<std::string>> project_context_file_ids(const ContextRoot& root) {
  auto entries = root.files().list(root.data_dir / kProjectContextDirName);
  if (!entries) {
    // Only a missing folder means "no projects yet"; any other failure must not pass for an empty
    // list.
    if (base::is_not_found(entries.error())) return std::vector<std::string>();
    return fail(std::move(entries.error().message));
  }
  std::vector<std::string> ids;
  constexpr std::string_view kExtension = ".json";
  for (const auto& entry : *entries) {
    // A link is never followed.
    if (entry.kind != base::FileKind::regular || !entry.name.ends_with(kExtension)) continue;
    // The suffix was checked above, so the subtraction cannot wrap. Example: "abc.json" has 8
    // characters, less 5 leaves "abc".
    ids.push_back(entry.name.substr(0, entry.name.size() - kExtension.size()));
  }
  return ids;
}

Result<std::vector<std::string>> projects_written_by(const ContextRoot& root, const base::Uuid& owner) {
  std::vector<std::string> ids;
  for (auto& id : TRY(project_context_file_ids(root))) {
    auto path = project_context_dir(root, id);  // refuses a name that is no project id
    if (!path) continue;
    // A file that cannot be read keeps its project: nothing says whose it is.
    auto writer = recorded_writer(root.files(), *path);
    // Two levels: the first test is a failed read, the second a file that records no writer.
    // Neither counts as the owner's.
    if (!writer || !*writer) continue;
    // Compared as parsed values, so upper-case and lower-case spellings of a UUID match; a writer
    // that is no UUID belongs to no owner.
    if (auto uuid = base::parse_uuid(**writer); uuid && *uuid == owner) ids.push_back(std::move(id));
  }
  return ids;
}

Result<std::string> project_context_file_text(const ContextRoot& root, const stdfs::path& path,
                                              const ProjectContext& context) {
  auto& fs = root.files();
  Writer writer;
  // An existing file decides alone, even when it records no writer: the signed-in account is asked
  // only for a new file, so saving never claims an older one for whoever is signed in now.
  if (TRY(base::to_result(fs.stat(path, true)))) writer = TRY(recorded_writer(fs, path));
  else if (root.signed_in_account) writer = TRY(root.signed_in_account());
  // A file without a writer keeps the record's form byte for byte.
  if (!writer) return records::project_context_to_json(context);
  boost::json::value value = records::project_context_to_value(context);
  value.as_object()[kContextWriterKey] = *writer;
  return json::serialize(value, json::Style::indented);
}

// The context is const, so the caller has to clear `repaired` after a successful save. Left set,
// the next save would make another backup, this time of the good file.
Status save_project_context(const ContextRoot& root, std::string_view project_id, const ProjectContext& context) {
  const stdfs::path path = TRY(project_context_dir(root, project_id));
  auto& fs = root.files();
  if (path.parent_path().empty()) return fail(std::string(errors::kContextPathNoParent));
  TRY(base::create_directories_durably(fs, path.parent_path()));
  // Must come before the write, because it reads the recorded writer from the file that the write
  // replaces.
  const std::string text = TRY(project_context_file_text(root, path, context));
  // Runs last before the write, and its failure stops the save, so a damaged original is not
  // replaced without a copy.
  TRY(keep_repaired_context_original(fs, path, context));
  return base::write_file_atomically(fs, path, text);
}

namespace {

// Feeds values to the hash so that neighbouring fields cannot run together: integers have a fixed
// width and texts an end mark.
class FingerprintStream {
 public:
  void integer(std::uint64_t v) {
    std::uint8_t bytes[8];
    // Lowest byte first by shifting, so the result does not depend on the machine's byte order.
    // Example: 258 becomes 2, 1 and six zeros.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
    hasher_.write(base::ByteView(bytes, 8));
  }
  void text(std::string_view t) {
    hasher_.write(t);
    // The byte 0xFF does not occur in UTF-8, so it can mark the end: "ab" then "c" hashes
    // differently from "a" then "bc".
    const std::uint8_t end = 0xFF;
    hasher_.write(base::ByteView(&end, 1));
  }
  std::uint64_t finish() const { return hasher_.finish(); }

 private:
  base::SipHasher hasher_{base::SipKey{}, 1, 3};
};

}  // namespace

// Field order and the numeric values of the enums are part of the result: changing either gives
// the same context a new fingerprint, and work keyed by the old one is no longer found. The preset
// link and its flag are left out, so equal content hashes alike with or without a preset.
std::uint64_t project_context_fingerprint(const ProjectContext& context) {
  FingerprintStream s;
  s.integer(static_cast<std::uint64_t>(context.mode));
  s.text(context.custom_instructions);
  s.text(context.language);
  s.integer(static_cast<std::uint64_t>(context.response_length));
  // The count goes first, so documents cannot be confused with the job text that may follow them.
  s.integer(context.materials.size());
  for (const auto& m : context.materials) {
    s.text(m.id);
    s.text(m.file_name);
    s.text(m.mime_type);
    // The stored name as recorded, checked or not: it only feeds the hash.
    s.text(records::project_material_to_value(m).as_object().at("localFileName").as_string());
    s.integer(m.size_bytes);
  }
  // In other modes, editing the job leaves the fingerprint unchanged. The link is not hashed in
  // any mode.
  if (context.mode == records::ContextMode::interview || context.mode == records::ContextMode::coding_interview) {
    s.text(context.job.description);
  }
  return s.finish();
}

// Example: "auto" with "de-DE" and "fr" gives "de-DE", unshortened. An empty first entry gives
// "en" without a look at the second.
std::string resolve_context_language(std::string_view language, const std::vector<std::string>& user_languages) {
  if (language != "auto") return std::string(language);
  if (user_languages.empty() || user_languages.front().empty()) return "en";
  return user_languages.front();
}

std::string resolve_context_language(std::string_view language) {
  // Repeats the other overload's test so that an explicit language does not cause the user's
  // locale to be read.
  if (language != "auto") return std::string(language);
  return resolve_context_language(language, os::ocr::user_language_tags(os::ocr::locale_environment()));
}

}  // namespace tolvek::context
