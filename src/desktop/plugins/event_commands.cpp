/*
 * Registers the commands through which pages subscribe to events and ask for facts about the
 * application. The event commands share one path: event_arg reads and checks the event name, the
 * channel or id is read next, and the App is called only once these have succeeded. An argument
 * that cannot be read therefore fails the call and changes no subscription.
 */
#include "desktop/plugins/event_commands.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <cstdlib>

#include "desktop/app.hpp"
#include "desktop/args.hpp"

namespace tolvek::desktop {

// The loop takes unsigned char because std::isalnum is undefined for negative values, which the
// bytes of non-ASCII UTF-8 text would be where char is signed. "tab:open/1" passes, while "tab
// open" fails at the space.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

std::string invalid_event_name(std::string_view name) {
  return fmt::format("invalid event name \"{}\": use only letters, digits, '-', '/', ':' and '_'", name);
}

// The webkit_get_* functions report the library loaded at run time, so the answer follows an
// engine upgrade without a rebuild.
std::string framework_version() {
  return fmt::format("webkit2gtk-{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                     webkit_get_micro_version());
}

namespace {

// Failures come back as a Result instead of a reply, so the calling command must send the failure
// itself and return.
Result<std::string> event_arg(CommandCall& call) {
  auto event = TRY(json_arg<std::string>(call, call.name, "event"));
  if (!is_valid_event_name(event)) return fail(invalid_event_name(event));
  return event;
}

}  // namespace

void add_event_listen_commands(App& app) {
  app.add_framework_command("plugin:event|listen", [](CommandCall& call) {
    auto event = event_arg(call);
    if (!event) return call.reply.fail(event.error());
    auto handler = channel_arg(call, call.name, "handler");
    if (!handler) return call.reply.fail(handler.error());
    // The call must name a window that the app still knows. The check comes before listen, so a
    // refused call leaves no subscription behind.
    if (!call.window || !call.app->window(*call.window)) return call.reply.fail(not_a_window_error(call.name));
    call.reply.succeed(boost::json::value(call.app->listen(std::move(*event), *handler)));
  });
  app.add_framework_command("plugin:event|unlisten", [](CommandCall& call) {
    auto event = event_arg(call);
    if (!event) return call.reply.fail(event.error());
    auto id = json_arg<std::uint32_t>(call, call.name, "eventId");
    if (!id) return call.reply.fail(id.error());
    // Removing a subscription that has already gone (its page reloaded) is not an error.
    call.app->unlisten(*event, *id);
    call.reply.succeed(nullptr);
  });
}

void add_app_commands(App& app) {
  app.add_framework_command("plugin:app|register_listener", [](CommandCall& call) {
    auto event = event_arg(call);
    if (!event) return call.reply.fail(event.error());
    auto handler = channel_arg(call, call.name, "handler");
    if (!handler) return call.reply.fail(handler.error());
    if (!call.window || !call.app->window(*call.window)) return call.reply.fail(not_a_window_error(call.name));
    call.app->register_app_listener(std::move(*event), *handler);
    call.reply.succeed(nullptr);
  });
  // Unlike unlisten, this reports an error when nothing matches. The calling window's label is
  // passed along with the event and the channel id.
  app.add_framework_command("plugin:app|remove_listener", [](CommandCall& call) {
    auto event = event_arg(call);
    if (!event) return call.reply.fail(event.error());
    auto id = json_arg<std::uint32_t>(call, call.name, "channelId");
    if (!id) return call.reply.fail(id.error());
    if (!call.app->remove_app_listener(*event, *id, call.window.value_or("")))
      return call.reply.fail(fmt::format("no listener of {} with the channel {}", *event, *id));
    call.reply.succeed(nullptr);
  });
  app.add_framework_command("plugin:app|bundle_type", [](CommandCall& call) {
    // An AppImage sets APPIMAGE for the program it starts; every other install is the Debian package.
    const char* appimage = std::getenv("APPIMAGE");
    // An APPIMAGE that is set but empty counts as unset and answers "deb".
    call.reply.succeed(boost::json::value(appimage && *appimage ? "appimage" : "deb"));
  });
  app.add_framework_command("plugin:app|framework_version",
                            [](CommandCall& call) { call.reply.succeed(boost::json::value(framework_version())); });
  app.add_framework_command("plugin:app|supports_multiple_windows",
                            [](CommandCall& call) { call.reply.succeed(boost::json::value(true)); });
}

}  // namespace tolvek::desktop
