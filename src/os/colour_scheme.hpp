#pragma once
// The desktop's colour scheme: the desktop portal's appearance setting, else the GNOME interface
// settings; and a watcher that reports each change of either.

#include <functional>
#include <optional>

#include "base/result.hpp"

namespace tolvek::os {

// The desktop prefers a dark scheme: true or false when the portal or GSettings says so, none when
// neither does.
std::optional<bool> desktop_prefers_dark();

// Blocks the calling thread on a GLib main context of its own and calls `on_change` after each
// colour-scheme change until it returns false. Fails at once, without calling it, when neither the
// portal nor GSettings can be watched.
Status watch_colour_scheme(const std::function<bool()>& on_change);

}  // namespace tolvek::os
