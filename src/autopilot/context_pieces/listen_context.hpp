#pragma once
// The project context that Listen sends with its AI work on the platform, as compact JSON: for a
// detected question only the context mode; for an answer the mode, output language, response
// length, custom instructions, the job section and the document excerpts for the question, and the
// previous turns. A Listen demo in a project without any context of its own answers from a built-in
// fictional profile instead.

#include <string>
#include <string_view>
#include <vector>

#include "autopilot/context_pieces/material_cache.hpp"
#include "base/result.hpp"
#include "context/context.hpp"
#include "records/analysis_source.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::autopilot {

inline constexpr std::string_view kDemoCvMaterialId = "tolvek-demo-cv";
inline constexpr std::string_view kDemoCvFileName = "Demo CV — Jordan Hale.md";

// The fixed demo profile's texts.
std::string_view demo_custom_instructions();
std::string_view demo_vacancy_text();
std::string_view demo_cv_text();

// True when the demo profile replaces the context: the demo flag is set and the context has no
// instructions, job link, job description (all blank) or documents.
bool uses_demo_profile(const records::ProjectContext& context, bool demo);

// Blocking (reads the documents): run it on the blocking pool.
Result<std::string> compose_voice_context(const context::EffectiveProjectContext& effective, std::string_view question,
                                          bool demo, const std::vector<records::SessionHistoryTurn>& previous,
                                          MaterialCache& cache = process_material_cache());

std::string compose_voice_question_context(const context::EffectiveProjectContext& effective);

// Resolve the project's effective context first; its error is returned unchanged.
Result<std::string> build_voice_answer_context(const desktop::App& app, std::string_view project_id,
                                               std::string_view question, bool demo,
                                               const std::vector<records::SessionHistoryTurn>& previous);
Result<std::string> build_voice_question_context(const desktop::App& app, std::string_view project_id);

}  // namespace tolvek::autopilot
