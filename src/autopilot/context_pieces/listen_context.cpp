/*
 * Builds the JSON context for a spoken question or its answer. For an answer, the instructions,
 * job and documents come either from the fixed demo texts or from the project by way of the
 * material cache. From there both sources follow one path: the question picks the job sections and
 * the document excerpts, and one writer puts the fields into a single object. For a question only
 * the mode is written, and no document is loaded. The build functions turn a project id into an
 * effective context and hand it to the matching compose function.
 */
#include "autopilot/context_pieces/listen_context.hpp"

#include "autopilot/context_pieces/prompt_pieces.hpp"
#include "base/text.hpp"
#include "context/context.hpp"
#include "documents/job_context.hpp"
#include "json/writer.hpp"
#include "records/capture_payloads.hpp"

namespace tolvek::autopilot {
namespace {

// Takes the place of the project's custom instructions in a demo. The persona and the company
// named here also appear in the vacancy and the CV below, so a change of name has to be made in
// all three texts.
constexpr std::string_view kDemoInstructions =
    "This is a practice demo using a fictional profile. The user's persona is Jordan Hale, the manager described in "
    "the supplied CV. In an interview, the user is the candidate applying to Meadow Office Services and the "
    "conversation partner is the interviewer. Ground questions and first-person answers in the supplied experience, "
    "examples and motivation. Ask questions that can be answered from these materials. Give complete, ready-to-say "
    "answers without bracketed placeholders or requests to fill in personal details. Do not invent additional "
    "biographical facts. Follow the selected mode and output language.";

// Becomes the job description of a demo, while the rest of the job record keeps its defaults. In a
// raw string the line breaks and the Markdown marks are part of the text, so reformatting it
// changes what the job section is made from.
constexpr std::string_view kDemoVacancy = R"(# Manager — Meadow Office Services
Fictional vacancy for the Tolvek demo.

## Company and role
Meadow Office Services is a small company that sells office products and everyday services such as printing, furniture delivery and supply subscriptions to local businesses. We are looking for a manager to lead our customer operations team of eight people.

## Responsibilities
- Plan the team's weekly work and balance orders, deliveries and customer requests.
- Coach colleagues, give regular feedback and help new team members settle in.
- Coordinate with sales and delivery so that promises made to customers are kept.
- Track service quality, follow up on complaints and improve how the team works.

## Requirements
- Experience coordinating a team and its daily priorities.
- Clear communication and sound judgement with customers and colleagues.
- Confidence with everyday office tools: e-mail, spreadsheets and shared calendars.
- A practical, hands-on management style; no specialist technical background is needed.

## Success in the first three months
Within three months the new manager knows every customer account of the team, has a weekly planning routine in place, has held a first feedback conversation with each colleague and has agreed with sales and delivery on one improvement that makes late or incomplete orders rarer.
)";

// Stands in for an uploaded document. It is longer than the 1024 bytes of one passage, so it is
// cut into several, and a question about one example can be answered with a part of the CV instead
// of the whole text.
constexpr std::string_view kDemoCv = R"(# Jordan Hale — Manager
Fictional candidate profile for the Tolvek demo.

## Background
Jordan has worked for five years at Brightline Supplies, a small office-supplies company. Jordan started as a coordinator for orders and deliveries and has spent the last three years as the manager of a team of six people who handle customer orders, deliveries and returns.

## Responsibilities and skills
- Plans the team's weekly schedule and shares the workload fairly across the team.
- Holds short daily check-ins and a monthly one-to-one with every team member.
- Works with the sales team on promised delivery dates and with the warehouse on stock levels.
- Keeps a simple spreadsheet of service measures: on-time deliveries, open complaints and response times.
- Comfortable with e-mail, spreadsheets, shared calendars and the company's order system.

## Practical examples
- Priorities: When a large customer order arrived during a week with two colleagues on leave, Jordan split the order into stages, moved routine work to the following week and agreed the delivery plan with the customer. The order was delivered on time and no other customer was affected.
- Process improvement: Jordan noticed that many complaints came from incomplete deliveries, introduced a short packing checklist and reviewed it with the team every Friday. Incomplete deliveries fell by about half within two months.
- Team conflict: Two colleagues disagreed about who should handle urgent calls. Jordan met them together, listened to both, and set up a simple rota that they agreed on. The tension eased and urgent calls were answered faster.
- Learning: After a delivery went to the wrong address because of an outdated customer record, Jordan added a monthly check of key customer data and shared the lesson with the team instead of looking for someone to blame.
- Development: Jordan coached a new coordinator through her first three months with weekly feedback and gradually larger tasks. She now runs the returns process on her own.

## Motivation
Jordan enjoys helping a team work calmly and reliably for its customers and wants to take on a larger team in a company where good service matters. Meadow Office Services appeals because its products and customers are familiar, and because the role combines planning, coaching and close work with sales and delivery.
)";

}  // namespace

// These accessors return views of constants with static lifetime, so a caller may keep them
// without copying.
std::string_view demo_custom_instructions() { return kDemoInstructions; }
std::string_view demo_vacancy_text() { return kDemoVacancy; }
std::string_view demo_cv_text() { return kDemoCv; }

// One non-blank field or one listed document is enough to turn the demo profile off, so built-in
// and project texts are never mixed. Documents count by being listed, not by being readable: a
// project whose only file is missing still uses its own context. Mode, language and response
// length are not looked at here, and a demo keeps the project's values for them.
bool uses_demo_profile(const records::ProjectContext& context, bool demo) {
  return demo && base::is_blank(context.custom_instructions) && base::is_blank(context.job.link) &&
         base::is_blank(context.job.description) && context.materials.empty();
}

// Collects all inputs first and writes the JSON last, so a failure while loading documents returns
// before any output exists. Only the project branch can fail that way; the demo branch reads no
// files.
Result<std::string> compose_voice_context(const context::EffectiveProjectContext& effective, std::string_view question,
                                          bool demo, const std::vector<records::SessionHistoryTurn>& previous,
                                          MaterialCache& cache) {
  const records::ProjectContext& context = effective.context;
  std::string instructions;
  std::vector<SharedMaterial> documents;
  records::JobContext job;
  if (uses_demo_profile(context, demo)) {
    instructions = kDemoInstructions;
    job.description = kDemoVacancy;
    // Indexed anew for each demo request and outside the cache, whose lookup needs a file to stat.
    // The text also goes in without the "PROJECT DOCUMENT" heading that stored files get.
    documents.push_back(build_material_index(std::string(kDemoCvMaterialId), std::string(kDemoCvFileName),
                                             std::string(kDemoCv)));
  } else {
    // A missing document is skipped inside this call, but one that exists and cannot be read ends
    // the whole request with its error.
    ContextMaterials loaded = TRY(load_context_materials(context, effective.documents_dir, cache));
    instructions = std::move(loaded.custom_instructions);
    documents = std::move(loaded.documents);
    job = context.job;
  }
  // Depends on the question and the mode as well as on the job, so it is worked out per request,
  // unlike the prepared documents, which are reused.
  const std::string job_section = documents::vacancy_excerpts_section(job, context.mode, question);
  // All documents compete for one budget of 6000 bytes: with three documents that is 6000 for the
  // whole list, not for each. The limit covers the excerpt list alone; instructions, job section
  // and previous turns come on top.
  const std::vector<records::Excerpt> excerpts = select_context_excerpts(documents, question, kExcerptBudgetBytes);

  std::string out;
  // The writer works on `out`, so `out` has to outlive it and is returned only after the object is
  // closed.
  json::TextWriter writer(out);
  writer.begin_object();
  writer.key("mode");
  writer.string(records::context_mode_as_str(context.mode));
  writer.key("output_language");
  writer.string(context::resolve_context_language(context.language));
  writer.key("response_length");
  writer.string(records::response_length_as_str(context.response_length));
  writer.key("custom_instructions");
  // Every key is written on every call, also when its value is empty, so the reader of the JSON
  // meets the same set of fields for demo and project contexts.
  writer.string(instructions);
  writer.key("job_context");
  writer.string(job_section);
  writer.key("materials");
  writer.value(records::excerpts_to_json_value(excerpts));
  writer.key("previous_suggestions");
  writer.value(records::session_history_to_value(previous));
  writer.end_object();
  return out;
}

// Takes neither the question nor the demo flag, so the text is the same for every question in a
// given mode. Nothing is loaded that could fail, hence a plain string and not a Result.
std::string compose_voice_question_context(const context::EffectiveProjectContext& effective) {
  std::string out;
  json::TextWriter writer(out);
  writer.begin_object();
  writer.key("mode");
  writer.string(records::context_mode_as_str(effective.context.mode));
  writer.end_object();
  return out;
}

Result<std::string> build_voice_answer_context(const desktop::App& app, std::string_view project_id,
                                               std::string_view question, bool demo,
                                               const std::vector<records::SessionHistoryTurn>& previous) {
  // Resolved for a demo too: the demo profile replaces only instructions, job and documents, while
  // the other settings still come from the project.
  const context::EffectiveProjectContext effective = TRY(context::effective_project_context(app, project_id));
  // No cache is named, so the default argument applies and all answers share the process-wide one.
  return compose_voice_context(effective, question, demo, previous);
}

Result<std::string> build_voice_question_context(const desktop::App& app, std::string_view project_id) {
  const context::EffectiveProjectContext effective = TRY(context::effective_project_context(app, project_id));
  return compose_voice_question_context(effective);
}

}  // namespace tolvek::autopilot
