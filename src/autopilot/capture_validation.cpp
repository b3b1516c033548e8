#include "autopilot/capture_validation.hpp"

#include <fmt/format.h>

#include <set>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "json/value_reader.hpp"

namespace tolvek::autopilot {
namespace {

using records::CaptureStatus;
using records::CaptureTask;
using records::ModelCaptureBatch;
using records::QuizAnswer;

bool valid_option_id(std::string_view id) {
  if (id.empty() || !base::is_valid_utf8(id)) return false;
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < id.size()) {
    char32_t c = base::decode_utf8_at(id, pos);
    if (++count > 32) return false;
    if (c != U'-' && c != U'_' && !base::is_alphanumeric(c)) return false;
  }
  return true;
}

bool quiz_is_valid(const QuizAnswer& quiz) {
  if (quiz.options.size() < 2) return false;
  std::set<std::string_view> ids;
  for (const auto& option : quiz.options)
    if (!ids.insert(option.id).second) return false;
  for (const auto& option : quiz.options)
    if (!valid_option_id(option.id) || base::is_blank(option.text)) return false;
  std::set<std::string_view> selected;
  for (const auto& id : quiz.selected_option_ids)
    if (!selected.insert(id).second) return false;
  for (const auto& id : quiz.selected_option_ids)
    if (!ids.contains(id)) return false;
  return true;
}

Status validate_task(const CaptureTask& task, std::size_t position) {
  if (task.quiz && !quiz_is_valid(*task.quiz)) return fail(std::string(kInvalidQuizSelection));
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"id", &task.id}, {"title", &task.title}, {"question", &task.question}, {"answer", &task.answer}};
  for (const auto& [name, text] : fields)
    if (base::is_blank(*text)) return fail(fmt::format("task {} has an empty {}", position, name));
  return {};
}

}  // namespace

Status validate_capture_batch(const ModelCaptureBatch& batch) {
  if (base::is_blank(batch.note_title)) return fail("noteTitle is empty");
  switch (batch.status) {
    case CaptureStatus::ok:
      if (batch.tasks.empty()) return fail("status ok requires at least one task");
      for (std::size_t i = 0; i < batch.tasks.size(); ++i) TRY(validate_task(batch.tasks[i], i + 1));
      return {};
    case CaptureStatus::needs_recapture:
      if (!batch.tasks.empty()) return fail("status needs_recapture must not contain tasks");
      if (base::is_blank(batch.summary)) return fail("status needs_recapture requires a non-empty summary");
      return {};
    case CaptureStatus::text_only:
      if (!batch.tasks.empty()) return fail("status text_only must not contain tasks");
      return {};
  }
  return {};
}

Result<ModelCaptureBatch> parse_model_capture_batch(const ProviderRequestTarget& target, std::string_view text) {
  const std::string_view label = provider_display_name(target.provider);
  auto value = json::parse(text);
  if (!value) return fail(fmt::format("{} returned invalid JSON capture data: {}", label, value.error()));
  auto batch = records::model_capture_batch_from_value(*value);
  if (!batch) return fail(fmt::format("{} returned invalid structured capture data: {}", label, batch.error()));
  if (auto valid = validate_capture_batch(*batch); !valid)
    return fail(fmt::format("{} returned incomplete capture data: {}", label, valid.error()));
  return batch;
}

Result<records::CaptureResult> validate_cloud_capture_result(std::string capture_id,
                                                              std::optional<records::CaptureMillis> generation_ms,
                                                              std::string_view result,
                                                              const records::AnalysisSource& source) {
  auto batch = records::model_capture_batch_from_text(result);
  if (!batch) return fail(std::string(kInvalidAiResult));
  TRY(validate_capture_batch(*batch));
  if (base::is_blank(source.model)) return fail(std::string(kInvalidActionSource));
  records::ModelCaptureBatch& b = *batch;
  return records::CaptureResult{source,
                                std::move(capture_id),
                                generation_ms,
                                b.ignored_regions.size(),
                                std::move(b.note_title),
                                b.status,
                                std::move(b.summary),
                                std::move(b.tasks)};
}

}  // namespace tolvek::autopilot
