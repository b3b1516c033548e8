#pragma once
// Tells the platform once that this installation exists (its identity, version and platform), on
// behalf of the signed-in account. Started after each successful account read; once the platform
// has confirmed it, the marker "installation-reported" makes every later start a no-op.

#include <boost/asio/awaitable.hpp>

#include "diagnostics/identity.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::platform {

inline constexpr const char* kInstallationReportedFile = "installation-reported";
// The identity the report sends is the one the diagnostics keep.
using diagnostics::kInstallationIdFile;

// Ends silently on every failure but a marker that cannot be written (reported).
boost::asio::awaitable<void> report_installation_once(desktop::App& app);
// Spawns it and lets it run on.
void start_installation_report(desktop::App& app);

}  // namespace tolvek::platform
