#pragma once
// Opens addresses outside the program: the pages' "plugin:opener|open_url" calls and the links the
// user follows in a page. Both pass the URL scope of the access table; nothing goes through a shell.

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "desktop/dispatch.hpp"
#include "desktop/plugins/access_table.hpp"

namespace tolvek::desktop {

class App;

// Hands one URL to the desktop; replaced by a recording one in tests.
using UriLauncher = std::function<Status(const std::string& url)>;

// The desktop's default handler for the URL's scheme, through GIO (no shell, no command line).
Status launch_default_for_uri(const std::string& url);

// Whether the desktop has an application for addresses of the scheme ("https"), as GIO finds it.
bool has_default_handler_for_scheme(std::string_view scheme);

std::string url_refusal(std::string_view url);

// The URL may be opened under the scope: an allow pattern matches, no deny pattern does, and a
// mailto address carries at most a subject (no further recipients, headers or attachments).
Status check_open_url(const Scope& scope, std::string_view url);

// An address from an answer may be opened: http or https with a host, or a mailto address whose
// only parameters are a subject and a body (no attachments, no further recipients). No white space
// or control characters anywhere.
Status check_answer_link(std::string_view url);

// "open_answer_link" {url} for the workspace window: links in answers, opened only when the user
// clicks them. The add_ form registers it on the App.
std::vector<CommandEntry> answer_link_commands(UriLauncher launch = launch_default_for_uri);
void add_answer_link_command(App& app, UriLauncher launch = launch_default_for_uri);

// Registers "plugin:opener|open_url" and routes the App's link clicks through the same check. The
// access table must be installed first (install_access_table).
void add_opener_commands(App& app, UriLauncher launch = launch_default_for_uri);

}  // namespace tolvek::desktop
