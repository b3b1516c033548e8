#pragma once
// The capture-analysis status: which route answers a capture and what the saved AI workspace holds.

#include "base/result.hpp"
#include "records/capture_payloads.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::autopilot {

class AutopilotStore;

// The status from the state held; reads the workspace file first when none is held yet. Takes the
// store lock itself.
Result<records::AutopilotStatus> autopilot_status_of(desktop::App& app, AutopilotStore& store);
// The record built from the state; the caller holds the store lock.
records::AutopilotStatus build_autopilot_status(const desktop::App& app, const AutopilotStore& store);

}  // namespace tolvek::autopilot
