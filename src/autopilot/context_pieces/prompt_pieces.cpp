/*
 * Prepares the parts that prompts are assembled from: recent history within limits, project
 * documents, the filled prompt head, and text freed of Markdown code. Documents pass through the
 * material cache after a check that they exist. The other helpers work on their arguments alone,
 * apart from the answer contract, which is built once and shared.
 */
#include "autopilot/context_pieces/prompt_pieces.hpp"

#include <algorithm>
#include <mutex>

#include "autopilot/prompts/output_language.hpp"
#include "autopilot/prompts/prompt_texts.hpp"
#include "base/text.hpp"
#include "diagnostics/log.hpp"

namespace tolvek::autopilot {
namespace {

// The template with its fields filled in order; inserted values are never searched again.
std::string fill_template(std::string_view tmpl, std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string out;
  std::size_t pos = 0;
  for (const auto& [field, value] : fields) {
    const std::size_t at = tmpl.find(field, pos);
    // A field that is not found is skipped without moving `pos`. Fields must be listed in template
    // order: one that stands before `pos` is no longer found and stays in the text as written.
    if (at == std::string_view::npos) continue;
    out.append(tmpl.substr(pos, at - pos));
    out.append(value);
    pos = at + field.size();
  }
  out.append(tmpl.substr(pos));
  return out;
}

}  // namespace

std::vector<records::SessionHistoryTurn> select_recent_session_history(
    std::vector<records::SessionHistoryTurn> history, HistoryLimits limits) {
  std::vector<records::SessionHistoryTurn> selected;
  std::size_t budget = kHistoryBudgetChars;
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    // A turn needs at least one character for the question and one for the answer, so a budget
    // below 2 cannot hold another.
    if (selected.size() >= limits.max_turns || budget < 2) break;
    // One character is held back for the answer. With a budget of 10 and wide limits, a question
    // of 20 characters gets a limit of 9; if it fills that, 1 is left for the answer.
    std::string q = truncate_at_char_boundary(it->question, std::min(budget - 1, limits.max_question_chars));
    const std::size_t q_chars = base::count_scalars(q);
    const std::size_t left = budget > q_chars ? budget - q_chars : 0;
    std::string a = truncate_at_char_boundary(it->answer, std::min(left, limits.max_answer_chars));
    // Stops instead of skipping, so the selected turns are an unbroken run up to the newest one.
    if (q.empty() || a.empty()) break;
    const std::size_t a_chars = base::count_scalars(a);
    budget = budget > q_chars + a_chars ? budget - q_chars - a_chars : 0;
    selected.push_back({std::move(q), std::move(a)});
  }
  // Turns were gathered newest first; callers get them oldest first.
  std::reverse(selected.begin(), selected.end());
  return selected;
}

bool material_file_missing(base::FileSystem& fs, const std::filesystem::path& path) {
  const auto stat = fs.stat(path, true);
  // Other stat errors count as "not missing", so the later lookup reports them instead of the
  // document being dropped silently.
  if (!stat) return base::is_not_found(stat.error());
  return !stat->has_value();
}

Result<ContextMaterials> load_context_materials(const records::ProjectContext& context,
                                                const std::filesystem::path& documents_dir, MaterialCache& cache,
                                                base::FileSystem& fs) {
  ContextMaterials out;
  out.custom_instructions = context.custom_instructions;
  for (const records::ProjectMaterial& material : context.materials) {
    // A stored name that is not a plain file name could point outside the documents directory; it
    // is treated like a missing document.
    const std::optional<std::string_view> local = material.local_file_name();
    const std::filesystem::path path = local ? documents_dir / std::string(*local) : std::filesystem::path();
    // The name is tested first, so the empty path that stands for a rejected name is never looked
    // up.
    if (!local || material_file_missing(fs, path)) {
      TOLVEK_LOG_DIAGNOSTIC("A context document is missing; answering without it");
      continue;
    }
    out.documents.push_back(TRY(cache.lookup(path, material.id, material.file_name, material)));
  }
  return out;
}

std::string format_custom_instructions(const records::AutopilotProfile& profile, std::string_view instructions,
                                       std::string_view output_language) {
  // Kept in a local because the field list holds only views, which must stay valid until the
  // template is filled.
  const std::string language = describe_output_language(output_language);
  return fill_template(prompt_texts::kPromptHeadTemplate,
                       {{"{mode}", profile.mode},
                        {"{answer style}", profile.answer_style},
                        {"{language}", language},
                        {"{instructions}", instructions.empty() ? std::string_view("No additional instructions.")
                                                                : instructions}});
}

std::optional<ReusedModePrompt> cached_mode_prompt(const PreparedModePrompt& entry, std::uint64_t key,
                                                   std::string_view mode_id) {
  // The entry is reused only if key and mode id both agree. `mode_id` is tested for a value before
  // it is dereferenced, so this order matters.
  if (!entry.head || !entry.present || entry.key != key || !entry.mode_id || *entry.mode_id != mode_id)
    return std::nullopt;
  return ReusedModePrompt{*entry.head, entry.output_language, entry.response_length, entry.contract_setting};
}

const std::string& answer_contract() {
  static const std::string contract(prompt_texts::kInterviewAnswerContract);
  return contract;
}

namespace {

// Replaces each closed code span by one space, so the words on either side do not run together:
// "a`b`c" becomes "a c".
std::string strip_inline_code(std::string_view line) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '`') {
      out += line[i++];
      continue;
    }
    std::size_t run = 0;
    while (i + run < line.size() && line[i + run] == '`') ++run;
    // The next run of exactly the same length closes the span.
    std::size_t j = i + run;
    std::size_t close = std::string_view::npos;
    while (j < line.size()) {
      if (line[j] != '`') {
        ++j;
        continue;
      }
      std::size_t other = 0;
      while (j + other < line.size() && line[j + other] == '`') ++other;
      // A run of another length belongs to the span's content. In "``a`b``" the single backtick is
      // passed over and the final pair closes.
      if (other == run) {
        close = j;
        break;
      }
      j += other;
    }
    if (close == std::string_view::npos) {
      // Without a closing run the backticks stay as text. The whole run is skipped at once, so its
      // tail is not tried as a shorter opening.
      out.append(line.substr(i, run));
      i += run;
    } else {
      out += ' ';
      i = close + run;
    }
  }
  return out;
}

}  // namespace

std::string strip_markdown_code(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    // Only a carriage return directly before a line feed is dropped; one at the end of an
    // unterminated last line stays.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  std::string out;
  bool first = true;
  std::optional<CodeFence> open;
  for (std::string_view line : lines) {
    const std::optional<CodeFence> fence = code_fence_opening(line);
    if (open) {
      // A closing fence uses the same character, is at least as long as the opening one and has
      // only white space after it. Until one comes, lines are dropped, so an unclosed fence
      // removes the rest of the text.
      if (fence && fence->fence == open->fence && fence->length >= open->length &&
          base::trim_white_space(fence->rest).empty())
        open.reset();
      continue;
    }
    // A backtick fence with another backtick later in its line, such as "```a```", opens no block
    // and is handled as inline code.
    if (fence && !(fence->fence == '`' && fence->rest.find('`') != std::string_view::npos)) {
      open = fence;
      continue;
    }
    // A flag and not a test for empty output, since the first kept line may itself be empty and
    // still needs its line break.
    if (!first) out += '\n';
    first = false;
    out += strip_inline_code(line);
  }
  return out;
}

}  // namespace tolvek::autopilot
