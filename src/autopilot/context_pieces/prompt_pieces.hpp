#pragma once
// Pieces of context that requests carry besides the capture: the recent questions and answers of the
// session, the project's documents, the system prompt head, the reuse of a prepared mode prompt, the
// interview answer contract, and the removal of code from prose before its language is judged.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "autopilot/capture_text.hpp"
#include "autopilot/context_pieces/excerpts.hpp"
#include "autopilot/context_pieces/material_cache.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "records/analysis_source.hpp"
#include "records/autopilot_profile.hpp"
#include "records/project_context.hpp"

namespace tolvek::autopilot {

// Budget of the whole selected history, in characters.
inline constexpr std::size_t kHistoryBudgetChars = 2400;

// The capture routes keep 4 turns (500 / 1000 characters), Listen 3 turns (300 / 500).
struct HistoryLimits {
  std::size_t max_turns;
  std::size_t max_question_chars;
  std::size_t max_answer_chars;
};
inline constexpr HistoryLimits kCaptureHistoryLimits{4, 500, 1000};
inline constexpr HistoryLimits kListenHistoryLimits{3, 300, 500};

// The newest turns that fit, oldest first; stops at a turn whose question or answer is blank.
std::vector<records::SessionHistoryTurn> select_recent_session_history(
    std::vector<records::SessionHistoryTurn> history, HistoryLimits limits);

struct ContextMaterials {
  std::string custom_instructions;
  std::vector<SharedMaterial> documents;
};

// True only when the file system reports nothing at the path.
bool material_file_missing(base::FileSystem& fs, const std::filesystem::path& path);

// The context's documents through the material cache, in order; a missing document (or one whose
// stored name is not a plain file name) is logged and left out. Any other read failure fails the
// call with the cache's error. Blocking: run it on the blocking pool.
Result<ContextMaterials> load_context_materials(const records::ProjectContext& context,
                                                const std::filesystem::path& documents_dir, MaterialCache& cache,
                                                base::FileSystem& fs = base::posix_file_system());

// The head of the system prompt: identity, workspace mode, answer style, the output language, the
// instructions ("No additional instructions." when empty) and the rule on documents.
std::string format_custom_instructions(const records::AutopilotProfile& profile, std::string_view instructions,
                                       std::string_view output_language);

// The preparation kept by the capture-analysis store for reuse.
struct PreparedModePrompt {
  bool present = false;
  std::uint64_t key = 0;
  std::optional<std::string> head;             // the system prompt head
  std::string output_language;                 // the effective output-language tag
  std::uint8_t response_length = 1;            // the two one-byte settings of the preparation
  std::uint8_t contract_setting = 0;
  std::optional<std::string> mode_id;
};

struct ReusedModePrompt {
  std::string head;
  std::string output_language;
  std::uint8_t response_length = 1;
  std::uint8_t contract_setting = 0;
};

// The entry's texts and settings when it holds a head, is present, has this key and exactly this mode
// id; otherwise nothing and the caller prepares afresh.
std::optional<ReusedModePrompt> cached_mode_prompt(const PreparedModePrompt& entry, std::uint64_t key,
                                                   std::string_view mode_id);

// The interview answer contract, built once per process.
const std::string& answer_contract();

// The text without fenced code blocks; inline code spans become one space; lines joined with "\n".
std::string strip_markdown_code(std::string_view text);

}  // namespace tolvek::autopilot
