/*
 * Decides which addresses may leave the program and passes the accepted ones to a launcher. There
 * are two sets of rules: check_open_url goes by a scope from the access table and serves both the
 * page command and followed links, while check_answer_link has fixed rules and needs no scope. The
 * command handlers check first, launch second, and turn the first failure into the reply. The
 * table is looked up once, during registration, so it has to be managed by the App before that.
 */
#include "desktop/plugins/opener.hpp"

#include <stdexcept>

#include "desktop/command_contract.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <memory>

#include "base/glib_ptr.hpp"
#include "base/text.hpp"
#include "desktop/app.hpp"
#include "desktop/args.hpp"

namespace tolvek::desktop {
namespace {

constexpr std::string_view open_url_key = "plugin:opener|open_url";

// A mailto address with nothing after it but an optional single subject. A '?' in a scope pattern
// is a one-character wildcard, and "subject=*" would otherwise also admit "&attach=..." or "&cc=...".
// The address alone must match a pattern that has no query part of its own.
bool plain_mailto(const Scope& scope, std::string_view url) {
  const auto query = url.find('?');
  Scope addresses{{}, scope.deny};
  for (const auto& value : scope.allow)
    if (value.url.find('?') == std::string::npos) addresses.allow.push_back(value);
  if (!url_in_scope(addresses, url.substr(0, query))) return false;
  if (query == std::string_view::npos) return true;
  const std::string_view rest = url.substr(query + 1);
  return rest.starts_with("subject=") && rest.find_first_of("&#?") == std::string_view::npos;
}

// Built from the table's records for the key, without check_access or a window name. A key with no
// records gives an empty scope.
Scope open_url_scope_of_any_window(const AccessTable& table) {
  auto records = table.allowed.find(open_url_key);
  if (records == table.allowed.end()) return {};
  return call_scope(table, open_url_key, records->second);
}

}  // namespace

Status launch_default_for_uri(const std::string& url) {
  base::glib::ErrorOut error;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) {
    return fail(fmt::format("Could not open {}: {}", url,
                            error ? error.get()->message : "no application handles this address"));
  }
  return {};
}

bool has_default_handler_for_scheme(std::string_view scheme) {
  const base::glib::Object<GAppInfo> info(g_app_info_get_default_for_uri_scheme(std::string(scheme).c_str()));
  return info != nullptr;
}

std::string url_refusal(std::string_view url) { return fmt::format("Not allowed to open url {}", url); }

Status check_open_url(const Scope& scope, std::string_view url) {
  if (!url_in_scope(scope, url)) return fail(url_refusal(url));
  if (url.starts_with("mailto:") && !plain_mailto(scope, url)) return fail(url_refusal(url));
  return {};
}

namespace {

// Names match in any letter case, but a percent-encoded name does not match and is refused. An
// empty query passes, as does a trailing '&'; an empty pair in the middle, as in
// "subject=a&&body=b", is refused.
bool mail_parameters_allowed(std::string_view query) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!base::ascii_istarts_with(pair, "subject=") && !base::ascii_istarts_with(pair, "body=")) return false;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return true;
}

}  // namespace

Status check_answer_link(std::string_view url) {
  constexpr std::size_t longest = 8192;
  if (url.empty() || url.size() > longest) return fail(url_refusal(url));
  // The bytes are read as unsigned so that UTF-8 bytes from 0x80 up compare above 0x20 and pass;
  // where char is signed they would be negative and refused.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return fail(url_refusal(url));
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!base::ascii_istarts_with(url, scheme)) continue;
    const std::string_view rest = url.substr(scheme.size());
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty() || host.starts_with('@') || host.starts_with(':')) return fail(url_refusal(url));
    return {};
  }
  if (base::ascii_istarts_with(url, "mailto:")) {
    const std::string_view rest = url.substr(7);
    const auto question = rest.find('?');
    const std::string_view address = rest.substr(0, question);
    if (address.empty() || address.find('@') == std::string_view::npos) return fail(url_refusal(url));
    if (question != std::string_view::npos && !mail_parameters_allowed(rest.substr(question + 1)))
      return fail(url_refusal(url));
    return {};
  }
  // Any other scheme, and text without one, ends up here.
  return fail(url_refusal(url));
}

namespace {

struct AnswerLinkArgs {
  std::string url;
};
constexpr auto json_record(std::type_identity<AnswerLinkArgs>) {
  return json::record<AnswerLinkArgs>("OpenAnswerLinkArgs", json::required("url", &AnswerLinkArgs::url));
}

}  // namespace

std::vector<CommandEntry> answer_link_commands(UriLauncher launch) {
  return {declare<AnswerLinkArgs, NoAnswer>(
      "open_answer_link", RunKind::sync,
      [launch = std::move(launch)](CommandCall& call, AnswerLinkArgs args) {
        if (Status allowed = check_answer_link(args.url); !allowed) return call.reply.fail(allowed.error());
        if (Status opened = launch(args.url); !opened) return call.reply.fail(opened.error());
        call.reply.succeed(nullptr);
      },
      {.windows = {"main"}})};
}

void add_answer_link_command(App& app, UriLauncher launch) {
  // A refused registration is raised as an exception, since this function has no Status to return.
  if (Status added = app.add_commands(answer_link_commands(std::move(launch))); !added)
    throw std::invalid_argument(added.error());
}

void add_opener_commands(App& app, UriLauncher launch) {
  auto table = app.managed<AccessTable>();
  // The launcher is moved into shared storage because three handlers use it: the page command, the
  // link opener and the answer link command.
  auto shared_launch = std::make_shared<UriLauncher>(std::move(launch));
  app.add_framework_command(std::string(open_url_key), [table, shared_launch](CommandCall& call) {
    auto url = json_arg<std::string>(call, call.name, "url");
    if (!url) return call.reply.fail(url.error());
    auto with = optional_arg<std::string>(call, call.name, "with");
    if (!with) return call.reply.fail(with.error());
    if (*with) return call.reply.fail("Opening with a chosen program is not supported");
    const std::string window = call.window.value_or(std::string{});
    // The scope is worked out anew at each call, for the calling window; a call without a window
    // is checked under an empty name.
    const Scope scope =
        table ? call_scope(*table, call.name, check_access(*table, call.name, window, window, CallOrigin::local()))
              : Scope{};
    if (Status allowed = check_open_url(scope, *url); !allowed) return call.reply.fail(allowed.error());
    if (Status opened = (*shared_launch)(*url); !opened) return call.reply.fail(opened.error());
    call.reply.succeed(nullptr);
  });
  // Links followed in a page: the scope every window has for open_url, and nothing else.
  const Scope link_scope = table ? open_url_scope_of_any_window(*table) : Scope{};
  // The scope for links is copied in at registration. A followed link has no call to answer, so a
  // refusal or a failed launch is dropped silently.
  app.set_external_opener([link_scope, shared_launch](const std::string& url) {
    if (check_open_url(link_scope, url)) (void)(*shared_launch)(url);
  });
  add_answer_link_command(app, [shared_launch](const std::string& url) { return (*shared_launch)(url); });
}

}  // namespace tolvek::desktop
