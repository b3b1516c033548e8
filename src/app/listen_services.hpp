#pragma once
// What the Listen start needs of its neighbours in this program: the project's context (its mode and
// language), the recent questions and answers cut as the answers use them, the installed speech
// detector model and the onboarding's progress.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "voice/session/voice_commands.hpp"

namespace tolvek::app {

// A resource of the program: <dir>/share/tolvek/<resource> beside the program in a build tree, else
// <prefix>/share/tolvek/<resource> of an installation whose program is <prefix>/bin/….
Result<std::filesystem::path> installed_resource(std::string_view resource);

std::shared_ptr<const voice::ListenStartServices> listen_start_services();

}  // namespace tolvek::app
