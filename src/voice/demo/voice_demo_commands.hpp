#pragma once
// The page's Listen demo commands, declared with their argument records: voice_demo_catalog (may the
// account start a demo), voice_demo_prepare (the scenarios for a project, each recording checked),
// voice_demo_play (the recording has played; the session hears it) and voice_demo_cancel (drop the
// prepared demo, stopping a preparation in flight). A demo session itself is started by voice_start.

#include <string>
#include <type_traits>
#include <vector>

#include "base/uuid.hpp"
#include "desktop/dispatch.hpp"
#include "json/codec.hpp"
#include "records/platform_scalars.hpp"
#include "voice/demo/voice_demo_store.hpp"  // IWYU pragma: export (new_demo_store, for the set-up)

namespace tolvek::voice {

struct DemoCatalogArgs {
  base::Uuid owner;
};
constexpr auto json_record(std::type_identity<DemoCatalogArgs>) {
  namespace j = tolvek::json;
  return j::record<DemoCatalogArgs>("VoiceDemoCatalogArgs", j::required("owner", &DemoCatalogArgs::owner));
}

struct DemoPrepareArgs {
  base::Uuid owner;
  std::string project_id;
};
constexpr auto json_record(std::type_identity<DemoPrepareArgs>) {
  namespace j = tolvek::json;
  return j::record<DemoPrepareArgs>("VoiceDemoPrepareArgs", j::required("owner", &DemoPrepareArgs::owner),
                                    j::required("projectId", &DemoPrepareArgs::project_id));
}

struct DemoPlayArgs {
  std::string session_id;
};
constexpr auto json_record(std::type_identity<DemoPlayArgs>) {
  namespace j = tolvek::json;
  return j::record<DemoPlayArgs>("VoiceDemoPlayArgs", j::required("sessionId", &DemoPlayArgs::session_id));
}

std::vector<desktop::CommandEntry> voice_demo_commands();

}  // namespace tolvek::voice
