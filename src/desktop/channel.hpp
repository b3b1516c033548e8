#pragma once
// A channel that a page created and passed to a command as "__CHANNEL__:<id>". Messages reach the
// page's handler in the order they were sent.

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>

namespace tolvek::desktop {

class App;

struct Channel {
  App* app = nullptr;
  std::string window;  // label of the window whose page owns the channel
  std::uint32_t id = 0;
  // The document that created the channel (Window::page()); 0: whatever page the window shows.
  std::uint64_t page = 0;

  // Sends one message; callable from any thread. False when the message cannot reach the channel's
  // page: the window is closed, or the page that owns the channel was reloaded or navigated away
  // from (its channel ids mean nothing to the next page). Such messages are dropped.
  bool send(const boost::json::value& message) const;
};

}  // namespace tolvek::desktop
