#pragma once
// The analysis pipeline's pieces for a backend that answers captures itself (the local backend's
// cloud actions): the capture's prompts and response schema, the progress sink, and one attempt with
// its validation retry. Other folders include this header for them.

#include "autopilot/analysis_context.hpp"                 // IWYU pragma: export
#include "autopilot/capture_schema.hpp"                   // IWYU pragma: export
#include "autopilot/capture_stream/capture_request.hpp"   // IWYU pragma: export
#include "autopilot/pipeline/attempt_runner.hpp"          // IWYU pragma: export
