#pragma once
// tolvek:// links: the ones a start was given, and those a later start hands to the running
// instance (the event "deep-link://new-url", a JSON array of absolute URLs). Sign-in returns
// through the loopback listener, so every link that reaches the platform client is reported as
// unsupported and otherwise left alone.

#include <boost/json/value.hpp>
#include <cstddef>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::platform {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";
inline constexpr std::string_view kDeepLinkOperation = "deep_link";
inline constexpr std::string_view kDeepLinkUnavailable = "DEEP_LINK_UNAVAILABLE";

// Handles one event's payload; answers how many links were reported (none when the payload is not
// an array of absolute URLs or the platform is not configured).
std::size_t on_deep_link_opened(desktop::App& app, const boost::json::value& payload);

// The platform's part of start-up: listens for later links, handles the start's own links, stores
// the application handle, finds the sign-out marker and finishes an unfinished sign-out.
Status handle_deep_link(desktop::App& app);
// The deep links among this start's own arguments, kept for handle_deep_link.
void remember_start_links(const std::vector<std::string>& args);

// Hands the deep links among a later start's arguments to deep-link handling in this instance.
void deliver_second_start_links(desktop::App& app, const std::vector<std::string>& args);

}  // namespace tolvek::platform
