#pragma once
// The built-in context-mode prompts the local backend serves (the hosted platform keeps its own):
// what each workspace mode asks of the model, in a few plain sentences.

#include <string_view>

#include <boost/json/object.hpp>

#include "records/enums.hpp"

namespace tolvek::local_platform {

std::string_view mode_prompt(records::ContextMode mode);

// The answer of "ai/prompts/modes": every mode's wire name with its prompt.
boost::json::object mode_prompts_document();

}  // namespace tolvek::local_platform
