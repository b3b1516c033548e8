#pragma once
// The capture-analysis status: which route answers a capture and what the saved AI workspace holds.

#include "base/result.hpp"
#include "records/capture_payloads.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::autopilot {

class AutopilotStore;
struct AutopilotState;

// The status from the state held; reads the workspace file first when none is held yet, all in one
// step under the store's state lock.
Result<records::AutopilotStatus> autopilot_status_of(desktop::App& app, AutopilotStore& store);
// The record built from the state, as a step under the state lock sees it.
records::AutopilotStatus build_autopilot_status(const desktop::App& app, const AutopilotState& state);

}  // namespace tolvek::autopilot
