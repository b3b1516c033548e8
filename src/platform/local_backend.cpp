/*
 * Reads and writes the two small JSON files that decide between the built-in platform and a
 * backend on this machine. The hand-off file is accepted only after its address, key and authority
 * file pass their checks; the choice file just names a backend. resolve_backend_selection combines
 * both and turns every read failure into the production backend, whereas the single readers report
 * what went wrong.
 */
#include "platform/local_backend.hpp"

#include <atomic>
#include <system_error>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>

#include "base/atomic_file.hpp"
#include "base/fs.hpp"
#include "json/writer.hpp"
#include "platform/config.hpp"

namespace tolvek::platform {
namespace {

namespace bj = boost::json;

#ifdef TOLVEK_DEBUG_BUILD
constexpr bool kBackendSwitch = true;
#else
constexpr bool kBackendSwitch = false;
#endif

#ifdef TOLVEK_PLATFORM_TEST_SEAMS
// 0: the build's own, 1: release, 2: debug.
std::atomic<int> switch_override{0};
#endif

constexpr std::uint64_t kSmallFileLimit = 64 * 1024;

// Errors carry the file's path, since callers pass them on unchanged. The error_code overload
// keeps malformed text from throwing.
Result<bj::object> read_json_object(const std::filesystem::path& file) {
  auto text = TRY(base::to_result(base::read_text_file(base::posix_file_system(), file, kSmallFileLimit)));
  boost::system::error_code ec;
  bj::value value = bj::parse(text, ec);
  // Valid JSON of another kind, such as [] or "local", is refused too, because members are looked
  // up by name afterwards.
  if (ec || !value.is_object()) return fail(file.string() + " is not a JSON object");
  return std::move(value.as_object());
}

// An absent member and one of another type look the same to the caller: {"backend":1} reads as if
// it had no backend.
std::optional<std::string> string_member(const bj::object& object, std::string_view key) {
  const bj::value* value = object.if_contains(key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

}  // namespace

Result<std::filesystem::path> local_platform_state_dir(const base::EnvLookup& env) {
  if (auto given = env(kLocalPlatformDirVariable); given && !given->empty()) {
    // A relative folder is passed over without an error and the XDG location used instead, as its
    // meaning would depend on each program's working directory.
    std::filesystem::path dir(*given);
    if (dir.is_absolute()) return dir;
  }
  std::filesystem::path data = TRY(base::xdg_data_home(env));
  return data / kLocalPlatformFolder;
}

std::string local_backend_handoff_text(const LocalBackendHandoff& handoff) {
  // These member names must stay the same as those read_local_backend_handoff looks up.
  bj::object object{{"supabaseUrl", handoff.supabase_url},
                    {"publishableKey", handoff.publishable_key},
                    {"caFile", handoff.ca_file}};
  std::string out;
  json::TextWriter writer(out, json::Style::indented);
  writer.value(object);
  out += '\n';
  return out;
}

Result<LocalBackendHandoff> read_local_backend_handoff(const std::filesystem::path& file) {
  bj::object object = TRY(read_json_object(file));
  auto url = string_member(object, "supabaseUrl");
  auto key = string_member(object, "publishableKey");
  auto ca = string_member(object, "caFile");
  if (!url || !key || !ca) return fail(file.string() + " lacks supabaseUrl, publishableKey or caFile");
  auto parsed = boost::urls::parse_absolute_uri(*url);
  if (!parsed || parsed->scheme() != "https" || parsed->host() != "127.0.0.1" || !parsed->has_port() ||
      parsed->port_number() == 0)
    return fail("the local backend's address is not https://127.0.0.1:<port>/");
  if (!key->starts_with(kPublishableKeyPrefix)) return fail("the local backend's publishable key has the wrong form");
  const std::filesystem::path authority(*ca);
  std::error_code error;
  // With the error_code overload, a path that cannot be examined counts as missing instead of
  // throwing.
  if (!authority.is_absolute() || !std::filesystem::is_regular_file(authority, error))
    return fail("the local backend's authority file is missing");
  return LocalBackendHandoff{*url, *key, *ca};
}

bool debug_commands_available() {
#ifdef TOLVEK_PLATFORM_TEST_SEAMS
  // Loaded once, so both comparisons see the same value even if a test changes it meanwhile.
  if (int mode = switch_override.load(); mode != 0) return mode == 2;
#endif
  return kBackendSwitch;
}

#ifdef TOLVEK_PLATFORM_TEST_SEAMS
void set_debug_commands_available_for_testing(std::optional<bool> available) {
  switch_override.store(!available ? 0 : (*available ? 2 : 1));
}
#endif

Result<records::Backend> read_backend_choice(const std::filesystem::path& app_data_dir) {
  const std::filesystem::path file = app_data_dir / kBackendChoiceFile;
  std::error_code error;
  // The link itself is examined, not its target: a dangling link counts as a file, so the read
  // below fails instead of passing for production.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return records::Backend::production;
  bj::object object = TRY(read_json_object(file));
  auto name = string_member(object, "backend");
  // An empty optional equals neither name, so a missing member ends in the error below.
  if (name == "local") return records::Backend::local;
  if (name == "production") return records::Backend::production;
  return fail(file.string() + " names no backend");
}

Status write_backend_choice(const std::filesystem::path& app_data_dir, records::Backend backend) {
  TRY(base::create_directories_durably(base::posix_file_system(), app_data_dir));
  // Nothing is escaped here, so backend_as_str must give plain names, and the same two that
  // read_backend_choice accepts.
  const std::string text = "{\"backend\":\"" + std::string(records::backend_as_str(backend)) + "\"}\n";
  return base::write_file_atomically(app_data_dir / kBackendChoiceFile, text);
}

BackendSelection resolve_backend_selection(const std::optional<std::filesystem::path>& app_data_dir,
                                           const base::EnvLookup& env) {
  BackendSelection selection;
  std::optional<LocalBackendHandoff> handoff;
  if (auto dir = local_platform_state_dir(env)) {
    if (auto read = read_local_backend_handoff(*dir / kHandoffFile)) handoff = std::move(*read);
  }
  // Set from the hand-off alone, so a usable local backend is reported even while production is
  // chosen.
  selection.status.local_available = handoff.has_value();
  records::Backend chosen = records::Backend::production;
  if (app_data_dir) {
    // A choice file that does not read leaves production chosen; the error goes no further.
    if (auto read = read_backend_choice(*app_data_dir)) chosen = *read;
  }
  // A chosen local backend that is not there leaves the built-in platform in use.
  if (chosen == records::Backend::local && handoff) {
    selection.status.selected = records::Backend::local;
    selection.status.local_active = true;
    selection.local = std::move(handoff);
  }
  return selection;
}

}  // namespace tolvek::platform
