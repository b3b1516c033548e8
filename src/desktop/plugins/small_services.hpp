#pragma once
// The small framework services the pages call: the user's locale, path text operations, the bridge
// of the pages' crash-report client, and clear answers for granted operations that mean nothing on
// Linux or would reach outside the program's own files.

#include <boost/json/value.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::desktop {

class App;

// The user's locale as a BCP-47 tag ("de-AT") from LC_ALL, LC_MESSAGES or LANG; none for C/POSIX.
std::optional<std::string> user_locale(const std::function<std::optional<std::string>(const char*)>& env);

// "plugin:os|locale".
void add_os_commands(App& app);

// "plugin:path|basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve".
void add_path_commands(App& app);

// Where the pages' breadcrumbs and report envelopes go (the native crash reporter).
struct CrashReportSink {
  std::function<void(const boost::json::value& breadcrumb)> breadcrumb;
  std::function<void(std::string envelope)> envelope;
};
// "plugin:sentry|breadcrumb" (`breadcrumb`: object) and "plugin:sentry|envelope" (`envelope`: text).
void add_crash_report_bridge(App& app, CrashReportSink sink);

// The text answered by a granted operation that has no meaning here.
std::string not_supported(std::string_view key);
// Registers that answer for the menu, tray, image and webview operations without a Linux meaning,
// and for `image|from_path` and `tray|set_temp_dir_path`, which would read or write outside the
// program's own files.
void add_unsupported_commands(App& app);

}  // namespace tolvek::desktop
