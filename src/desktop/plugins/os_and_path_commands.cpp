/*
 * Answers the pages' calls about locale and paths, and registers a fixed refusal for operations
 * without a use here. Path handlers return a Result, which add_path_operation turns into the
 * reply, so an error passed on by TRY reaches the page as a failed call. Apart from resolve and
 * resolve_directory, they work on the path text alone and never look at the disk. resolve starts
 * from the process's current directory; resolve_directory checks the page's number before casting
 * it for base_directory.
 */
#include "desktop/plugins/os_and_path_commands.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include <glib.h>

#include "base/app_paths.hpp"
#include "desktop/app.hpp"
#include "desktop/args.hpp"

namespace tolvek::desktop {
namespace {

using PathOperation = std::function<Result<boost::json::value>(CommandCall&)>;

void add_path_operation(App& app, std::string_view name, PathOperation operation) {
  // The operation is captured by value because the handler outlives this call.
  app.add_framework_command(fmt::format("plugin:path|{}", name), [operation](CommandCall& call) {
    auto result = operation(call);
    if (!result) return call.reply.fail(result.error());
    call.reply.succeed(*result);
  });
}

Result<std::string> path_arg(CommandCall& call) {
  return json_arg<std::string>(call, call.name, "path");
}

Result<std::vector<std::string>> paths_arg(CommandCall& call) {
  return json_arg<std::vector<std::string>>(call, call.name, "paths");
}

// Lexically normal, without a trailing separator (except the root itself).
std::string normal_text(const std::filesystem::path& path) {
  // ".." is resolved in the text only, so symbolic links are not followed. "/a/b/../" becomes
  // "/a/", and the loop below cuts it to "/a".
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.empty() ? "." : text;
}

std::string unknown_path() { return "unknown path"; }

Result<std::string> special_dir(GUserDirectory kind) {
  // GLib owns the returned string and gives null for a directory that is not configured, so it is
  // tested and then copied.
  const char* dir = g_get_user_special_dir(kind);
  if (!dir || !*dir) return fail(unknown_path());
  return std::string(dir);
}

Result<std::string> under(Result<std::filesystem::path> base, std::string_view child) {
  const std::filesystem::path dir = TRY(std::move(base));
  // Joining an empty child would add a trailing separator, so the base is returned as it is.
  return child.empty() ? dir.string() : (dir / child).string();
}

}  // namespace

Result<std::string> base_directory(BaseDirectory directory, std::string_view identifier) {
  using enum BaseDirectory;
  const std::string id(identifier);
  // There is no default case; a value outside the enumeration falls through to the error after the
  // switch.
  switch (directory) {
    case audio: return special_dir(G_USER_DIRECTORY_MUSIC);
    case cache: return under(base::xdg_cache_home(), "");
    case config: return under(base::xdg_config_home(), "");
    case data:
    case local_data: return under(base::xdg_data_home(), "");
    case document: return special_dir(G_USER_DIRECTORY_DOCUMENTS);
    case download: return special_dir(G_USER_DIRECTORY_DOWNLOAD);
    case picture: return special_dir(G_USER_DIRECTORY_PICTURES);
    case public_share: return special_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
    case video: return special_dir(G_USER_DIRECTORY_VIDEOS);
    case template_dir: return special_dir(G_USER_DIRECTORY_TEMPLATES);
    case desktop: return special_dir(G_USER_DIRECTORY_DESKTOP);
    case resource: {
      std::error_code ec;
      // The resource directory is the one holding the running executable, found through its /proc
      // link. The error code overload reports a failure without throwing.
      auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
      if (ec) return fail(unknown_path());
      return exe.parent_path().string();
    }
    case temp: return std::string(g_get_tmp_dir());
    case app_config: return under(base::xdg_config_home(), id);
    case app_data:
    case app_local_data: return under(base::xdg_data_home(), id);
    case app_cache: return under(base::xdg_cache_home(), id);
    case app_log: return under(base::xdg_data_home(), id + "/logs");
    case executable: {
      auto bin = base::process_env()("XDG_BIN_HOME");
      // A relative XDG_BIN_HOME is ignored like an unset one, and ~/.local/bin under the home
      // directory is used.
      if (bin && std::filesystem::path(*bin).is_absolute()) return *bin;
      return under(base::home_dir(), ".local/bin");
    }
    case font: return under(base::xdg_data_home(), "fonts");
    case home: return under(base::home_dir(), "");
    case runtime: return under(base::xdg_runtime_dir(), "");
  }
  return fail(unknown_path());
}

std::optional<std::string> user_locale(const std::function<std::optional<std::string>(const char*)>& env) {
  std::string value;
  // The first variable that is set and not empty decides, even if it yields no locale: with
  // LC_ALL=C and LANG=de_AT the answer is none.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (auto v = env(name); v && !v->empty()) {
      value = *v;
      break;
    }
  // Drops the encoding and modifier: "de_AT.UTF-8@euro" becomes "de_AT", and "de-AT" after the
  // loop below. The cut has to precede the test for "C", so that "C.UTF-8" also counts as no
  // locale.
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
  for (char& c : value)
    if (c == '_') c = '-';
  return value;
}

void add_os_commands(App& app) {
  app.add_framework_command("plugin:os|locale", [](CommandCall& call) {
    auto locale = user_locale([](const char* name) -> std::optional<std::string> {
      const char* v = std::getenv(name);
      return v ? std::optional<std::string>(v) : std::nullopt;
    });
    // Having no locale is a valid answer, sent as null and not as a failure.
    if (!locale) return call.reply.succeed(nullptr);
    call.reply.succeed(boost::json::value(*locale));
  });
}

void add_path_commands(App& app) {
  add_path_operation(app, "basename", [](CommandCall& call) -> Result<boost::json::value> {
    auto path = TRY(path_arg(call));
    auto ext = TRY(optional_arg<std::string>(call, call.name, "ext"));
    // Normalizing first removes a trailing slash, without which "/a/b/" would have an empty file
    // name instead of "b". The root still has an empty one and fails below.
    std::string name = std::filesystem::path(normal_text(path)).filename().string();
    if (name.empty() || name == "." || name == "/") return fail("Couldn't get the basename");
    // `ext` is a plain suffix and its dot is not implied: "a.txt" gives "a" for ".txt" but "a."
    // for "txt". A name equal to the suffix is kept whole, so the answer is never empty.
    if (ext && name.size() > ext->size() && name.ends_with(*ext)) name.resize(name.size() - ext->size());
    return boost::json::value(name);
  });
  add_path_operation(app, "dirname", [](CommandCall& call) -> Result<boost::json::value> {
    auto path = TRY(path_arg(call));
    const auto parent = std::filesystem::path(normal_text(path)).parent_path();
    // A single relative name such as "a" has an empty parent. The root needs its own test because
    // its parent_path is "/" again.
    if (parent.empty() || normal_text(path) == "/") return fail("Couldn't get the parent directory");
    return boost::json::value(parent.string());
  });
  add_path_operation(app, "extname", [](CommandCall& call) -> Result<boost::json::value> {
    auto path = TRY(path_arg(call));
    const std::string ext = std::filesystem::path(path).extension().string();
    // The extension includes its dot, so a size below 2 means none at all or a bare dot, as in
    // "a.". "a.tar.gz" answers "gz", and a dot file such as ".profile" has no extension.
    if (ext.size() < 2) return fail("Couldn't get the extension of the file");
    return boost::json::value(ext.substr(1));
  });
  add_path_operation(app, "is_absolute", [](CommandCall& call) -> Result<boost::json::value> {
    auto path = TRY(path_arg(call));
    return boost::json::value(std::filesystem::path(path).is_absolute());
  });
  add_path_operation(app, "join", [](CommandCall& call) -> Result<boost::json::value> {
    auto paths = TRY(paths_arg(call));
    std::string joined;
    for (const auto& part : paths) {
      if (part.empty()) continue;
      // Parts are joined as text, so an absolute part does not start over as it does in resolve:
      // "a" and "/b" give "a//b", normalized to "a/b". With no parts, or only empty ones, the
      // answer is ".".
      if (!joined.empty() && joined.back() != '/') joined += '/';
      joined += part;
    }
    return boost::json::value(normal_text(joined));
  });
  add_path_operation(app, "normalize", [](CommandCall& call) -> Result<boost::json::value> {
    auto path = TRY(path_arg(call));
    return boost::json::value(normal_text(path));
  });
  add_path_operation(app, "resolve", [](CommandCall& call) -> Result<boost::json::value> {
    auto paths = TRY(paths_arg(call));
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::current_path(ec);
    if (ec) return fail(fmt::format("Couldn't get the current directory: {}", ec.message()));
    for (const auto& part : paths)
      if (!part.empty()) resolved /= part;  // an absolute part starts over
    return boost::json::value(normal_text(resolved));
  });
  add_path_operation(app, "resolve_directory", [](CommandCall& call) -> Result<boost::json::value> {
    auto number = TRY(json_arg<std::uint32_t>(call, call.name, "directory"));
    // The range test relies on audio (1) being the first and template_dir (23) the last
    // enumerator; a directory added after template_dir would be refused here until the bound is
    // moved.
    if (number < static_cast<std::uint32_t>(BaseDirectory::audio) ||
        number > static_cast<std::uint32_t>(BaseDirectory::template_dir))
      return fail(fmt::format("unknown base directory {}", number));
    auto path = TRY(optional_arg<std::string>(call, call.name, "path"));
    auto dir = TRY(base_directory(static_cast<BaseDirectory>(number), call.app->context().config.identifier));
    if (!path || path->empty()) return boost::json::value(normal_text(dir));
    return boost::json::value(normal_text(std::filesystem::path(dir) / *path));
  });
}

std::string not_supported(std::string_view key) { return fmt::format("{} is not supported on Linux", key); }

void add_unsupported_commands(App& app) {
  for (auto key : {"plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
                   "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:tray|set_icon_as_template",
                   "plugin:tray|set_icon_with_as_template", "plugin:tray|set_temp_dir_path",
                   "plugin:webview|internal_toggle_devtools", "plugin:window|activity_name",
                   "plugin:window|scene_identifier"}) {
    // The text is built once per key and copied into its handler, which answers every call with it
    // and reads no arguments.
    const std::string text = not_supported(key);
    app.add_framework_command(key, [text](CommandCall& call) { call.reply.fail(text); });
  }
}

}  // namespace tolvek::desktop
