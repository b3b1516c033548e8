/*
 * Registers commands that pages call by name, where a handler reads its arguments from the
 * CommandCall and answers once through call.reply. The path operations share one wrapper that
 * turns a Result into that reply. They work on the text of a path and do not look at the disk,
 * apart from resolve, which asks for the current directory. The locale comes from environment
 * variables, crash reports pass to the callbacks of a sink, and operations without support here
 * get a fixed failure text.
 */
#include "desktop/plugins/small_services.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "desktop/app.hpp"
#include "desktop/args.hpp"

namespace tolvek::desktop {
namespace {

using PathOperation = std::function<Result<boost::json::value>(CommandCall&)>;

// The operation only returns a Result and this wrapper sends the reply, so an operation must not
// answer through call.reply itself.
void add_path_operation(App& app, std::string_view name, PathOperation operation) {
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
  // lexically_normal keeps a final separator: "/a/b/../c/" becomes "/a/c/", and the loop then
  // leaves "/a/c". Stopping at one character keeps "/" whole.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // Empty input normalises to an empty path, which is answered as the current directory.
  return text.empty() ? "." : text;
}

}  // namespace

// The first variable that is not empty decides alone, even when it yields no locale: LC_ALL=C with
// LANG=de_AT.UTF-8 gives none. The environment comes in as a function, so the lookup order does
// not depend on the real process environment.
std::optional<std::string> user_locale(const std::function<std::optional<std::string>(const char*)>& env) {
  std::string value;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (auto v = env(name); v && !v->empty()) {
      value = *v;
      break;
    }
  // Cuts the encoding and modifier: "de_AT.UTF-8" becomes "de_AT". This must precede the next
  // test, so that "C.UTF-8" is recognised as "C". With neither sign present the whole value stays.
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
      // getenv gives null for an unset variable, and a string must not be built from null.
      return v ? std::optional<std::string>(v) : std::nullopt;
    });
    // Having no locale is a normal answer, sent as null and not as a failure.
    if (!locale) return call.reply.succeed(nullptr);
    call.reply.succeed(boost::json::value(*locale));
  });
}

void add_path_commands(App& app) {
  add_path_operation(app, "basename", [](CommandCall& call) -> Result<boost::json::value> {
    auto path = path_arg(call);
    if (!path) return fail(path.error());
    auto ext = optional_arg<std::string>(call, call.name, "ext");
    if (!ext) return fail(ext.error());
    // Normalising first drops a trailing separator, so "/a/b/" gives "b" and not an empty name.
    std::string name = std::filesystem::path(normal_text(*path)).filename().string();
    if (name.empty() || name == "." || name == "/") return fail("Couldn't get the basename");
    // The suffix is compared as plain text, dot included: "a.txt" with ".txt" gives "a", but with
    // "txt" it gives "a.". A name equal to the suffix is kept, so the result is never empty.
    if (*ext && name.size() > (*ext)->size() && name.ends_with(**ext)) name.resize(name.size() - (*ext)->size());
    return boost::json::value(name);
  });
  add_path_operation(app, "dirname", [](CommandCall& call) -> Result<boost::json::value> {
    auto path = path_arg(call);
    if (!path) return fail(path.error());
    const auto parent = std::filesystem::path(normal_text(*path)).parent_path();
    // The parent of "/" is "/" itself, so the root needs its own test; a bare "file" has an empty
    // parent.
    if (parent.empty() || normal_text(*path) == "/") return fail("Couldn't get the parent directory");
    return boost::json::value(parent.string());
  });
  add_path_operation(app, "extname", [](CommandCall& call) -> Result<boost::json::value> {
    auto path = path_arg(call);
    if (!path) return fail(path.error());
    const std::string ext = std::filesystem::path(*path).extension().string();
    // A lone dot, as in "name.", counts as no extension. A leading dot starts none either, so
    // ".profile" fails here too.
    if (ext.size() < 2) return fail("Couldn't get the extension of the file");
    return boost::json::value(ext.substr(1));
  });
  add_path_operation(app, "is_absolute", [](CommandCall& call) -> Result<boost::json::value> {
    auto path = path_arg(call);
    if (!path) return fail(path.error());
    return boost::json::value(std::filesystem::path(*path).is_absolute());
  });
  add_path_operation(app, "join", [](CommandCall& call) -> Result<boost::json::value> {
    auto paths = paths_arg(call);
    if (!paths) return fail(paths.error());
    std::string joined;
    for (const auto& part : *paths) {
      if (part.empty()) continue;
      // An absolute part does not start over here, unlike in resolve: "/a" and "/b" make "/a//b",
      // which normalises to "/a/b".
      if (!joined.empty() && joined.back() != '/') joined += '/';
      joined += part;
    }
    return boost::json::value(normal_text(joined));
  });
  add_path_operation(app, "normalize", [](CommandCall& call) -> Result<boost::json::value> {
    auto path = path_arg(call);
    if (!path) return fail(path.error());
    return boost::json::value(normal_text(*path));
  });
  add_path_operation(app, "resolve", [](CommandCall& call) -> Result<boost::json::value> {
    auto paths = paths_arg(call);
    if (!paths) return fail(paths.error());
    // With the error code, a current directory that no longer exists becomes a failed reply
    // instead of an exception.
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::current_path(ec);
    if (ec) return fail(fmt::format("Couldn't get the current directory: {}", ec.message()));
    for (const auto& part : *paths)
      if (!part.empty()) resolved /= part;  // an absolute part starts over
    // Parts such as ".." are folded by text alone, so symbolic links are not consulted: "x" and
    // "../y" under "/home" give "/home/y".
    return boost::json::value(normal_text(resolved));
  });
}

void add_crash_report_bridge(App& app, CrashReportSink sink) {
  // Both handlers hold the same sink, which therefore outlives this call.
  auto shared = std::make_shared<CrashReportSink>(std::move(sink));
  app.add_framework_command("plugin:sentry|breadcrumb", [shared](CommandCall& call) {
    auto breadcrumb = json_arg<boost::json::value>(call, call.name, "breadcrumb");
    if (!breadcrumb) return call.reply.fail(breadcrumb.error());
    if (!breadcrumb->is_object()) return call.reply.fail("invalid args `breadcrumb`: expected an object");
    // Either callback of the sink may be unset; the report is then dropped and the page still gets
    // success.
    if (shared->breadcrumb) shared->breadcrumb(*breadcrumb);
    call.reply.succeed(nullptr);
  });
  app.add_framework_command("plugin:sentry|envelope", [shared](CommandCall& call) {
    auto envelope = json_arg<std::string>(call, call.name, "envelope");
    if (!envelope) return call.reply.fail(envelope.error());
    if (shared->envelope) shared->envelope(std::move(*envelope));
    call.reply.succeed(nullptr);
  });
}

std::string not_supported(std::string_view key) { return fmt::format("{} is not supported on Linux", key); }

void add_unsupported_commands(App& app) {
  for (auto key : {"plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
                   "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:tray|set_icon_as_template",
                   "plugin:tray|set_icon_with_as_template", "plugin:tray|set_temp_dir_path", "plugin:image|from_path",
                   "plugin:webview|internal_toggle_devtools"}) {
    // The text is built at registration and copied into the handler, which runs long after this
    // loop has ended.
    const std::string text = not_supported(key);
    app.add_framework_command(key, [text](CommandCall& call) { call.reply.fail(text); });
  }
}

}  // namespace tolvek::desktop
