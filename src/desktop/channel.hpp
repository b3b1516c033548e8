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

  // Sends one message; callable from any thread. Messages to a closed window are dropped.
  void send(const boost::json::value& message) const;
};

}  // namespace tolvek::desktop
