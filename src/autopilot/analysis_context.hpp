#pragma once
// The public face of the capture-analysis context pieces: prompts and their fixed texts, answer
// checks, excerpt retrieval and the material text cache, prompt context pieces, Listen contexts,
// stored results, the stored-session index, the AI workspace file and the performance log. Other
// folders include this header.

#include "autopilot/context_pieces/excerpts.hpp"           // IWYU pragma: export
#include "autopilot/context_pieces/listen_context.hpp"     // IWYU pragma: export
#include "autopilot/context_pieces/material_cache.hpp"     // IWYU pragma: export
#include "autopilot/context_pieces/prompt_pieces.hpp"      // IWYU pragma: export
#include "autopilot/performance/performance_log.hpp"       // IWYU pragma: export
#include "autopilot/prompts/answer_checks.hpp"             // IWYU pragma: export
#include "autopilot/prompts/capture_prompts.hpp"           // IWYU pragma: export
#include "autopilot/prompts/output_language.hpp"           // IWYU pragma: export
#include "autopilot/prompts/prose_schema.hpp"              // IWYU pragma: export
#include "autopilot/results/session_index.hpp"             // IWYU pragma: export
#include "autopilot/results/stored_results.hpp"            // IWYU pragma: export
#include "autopilot/workspace/ai_workspace_file.hpp"       // IWYU pragma: export
