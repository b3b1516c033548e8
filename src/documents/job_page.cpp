// The extraction half of the job import: from a decoded page to the job description.

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "documents/detail/html_document.hpp"
#include "documents/detail/job_quality.hpp"
#include "documents/detail/json_ld.hpp"
#include "documents/job_import.hpp"
#include "documents/job_text.hpp"

namespace tolvek::documents {
namespace {

namespace bj = boost::json;
using json_ld::member;
using namespace std::string_view_literals;

// Values nested deeper than the walks look are of no use; the parser itself is not recursive.
constexpr std::size_t json_parse_depth = 512;

// Yields nothing for text that is not a single valid JSON document, so the caller can skip one
// broken script block and still use the others on the page.
std::optional<bj::value> parse_block(std::string_view text) {
  bj::parse_options options;
  options.max_depth = json_parse_depth;
  std::error_code ec;
  bj::value value = bj::parse(text, ec, {}, options);
  if (ec) return std::nullopt;
  return value;
}

// Builds one text from a posting: role, company, description, the labelled fields, then the
// locations. The caller must have checked that "description" is present and a string, since it is
// read here without a test.
std::string posting_text(const bj::object& posting, const records::JobLabels& labels) {
  // Static because `field` returns a reference: an absent key then reads as JSON null, through an
  // object that outlives the lambda call.
  static const bj::value null_value;
  auto field = [&](std::string_view key) -> const bj::value& {
    const bj::value* found = member(posting, key);
    return found ? *found : null_value;
  };
  std::vector<std::string> lines;
  // A view into the posting's own string, kept to be handed to the description's cleaning below.
  // It stays empty when the title is missing or not a string.
  std::optional<std::string_view> title;
  if (const bj::value* t = member(posting, "title"); t && t->is_string()) {
    title = std::string_view(t->get_string());
    lines.push_back(labels.role + ": " + json_ld::value_text(*t));
  }
  if (const bj::value* organisation = member(posting, "hiringOrganization"); organisation && organisation->is_object())
    if (const bj::value* name = member(organisation->get_object(), "name"); name && name->is_string())
      lines.push_back(labels.company + ": " + json_ld::value_text(*name));
  lines.push_back(clean_job_text(json_ld::html_text(posting.at("description").get_string()), title));

  // The order here is the order of the sections in the result.
  const std::array<std::pair<std::string_view, const std::string*>, 9> cleaned_fields{{
      {"responsibilities", &labels.responsibilities},
      {"qualifications", &labels.qualifications},
      {"skills", &labels.skills},
      {"experienceRequirements", &labels.experience_requirements},
      {"employmentType", &labels.employment_type},
      {"jobLocationType", &labels.job_location_type},
      {"jobBenefits", &labels.job_benefits},
      {"educationRequirements", &labels.education_requirements},
      {"baseSalary", &labels.base_salary},
  }};
  // A field without text adds no section, so no label stands alone.
  auto add_field = [&](const std::string& label, std::string text) {
    if (!text.empty()) lines.push_back(label + ":\n" + text);
  };
  for (const auto& [key, label] : cleaned_fields)
    add_field(*label, clean_job_text(json_ld::value_text(field(key)), std::nullopt));
  add_field(labels.job_location, json_ld::job_location(field("jobLocation")));
  add_field(labels.applicant_location_requirements, json_ld::job_location(field("applicantLocationRequirements")));

  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += "\n\n";
    text += lines[i];
  }
  return text;
}

// Tries the selectors from the most specific to the whole body and stops at the first that gives
// enough text, even if a later one would give more.
std::optional<std::string> fallback_text(const html::Node* root) {
  const std::array<html::Selector, 4> selectors{{
      {"", "itemprop", "description", false},
      {"main", "", "", false},
      {"article", "", "", false},
      {"body", "", "", false},
  }};
  for (const auto& selector : selectors) {
    std::vector<const html::Node*> found = html::select_all(root, selector);
    if (found.empty()) continue;
    std::string longest;
    bool any = false;
    for (const html::Node* element : found) {
      std::string text = html::html_visible_text(element);
      // Lengths are compared in bytes, and on a tie the later element wins: of 90, 200 and 200
      // bytes, the third is kept.
      if (!any || text.size() >= longest.size()) longest = std::move(text);
      any = true;
    }
    // Counted in characters, not bytes. A `main` of 120 characters is passed over and `article` is
    // tried next.
    if (base::count_scalars(longest) >= 160) return longest;
  }
  return std::nullopt;
}

}  // namespace

// Accepts 80 to 10000 characters, both included, and returns the text unchanged; the lower-case
// copy serves only the phrase search. The phrases are tested before the upper limit, so a
// 12000-character text containing "access denied" is reported as unsupported, not as too large.
Result<std::string> check_job_text_quality(std::string text) {
  const std::size_t characters = base::count_scalars(text);
  if (characters < 80) return fail(std::string(job_errors::unsupported_page));
  std::string lower = base::to_lower(text);
  for (std::string_view phrase : {"verify you are human"sv, "checking your browser"sv, "enable javascript"sv,
                                  "access denied"sv, "just a moment"sv, "sign in to continue"sv})
    if (lower.find(phrase) != std::string::npos) return fail(std::string(job_errors::unsupported_page));
  if (characters > 10000) return fail(std::string(job_errors::too_large));
  return text;
}

// Structured postings take precedence: once one has a string description, its result is final, and
// a failed quality check does not lead back to the visible text.
Result<std::string> parse_job_page(std::string_view page, const records::JobLabels& labels) {
  html::Document document = html::Document::parse(page);
  const html::Node* root = document.root();
  std::vector<std::string> postings;
  for (const html::Node* script : html::select_all(root, {"script", "type", "application/ld+json", true})) {
    auto value = parse_block(html::text_content(script));
    if (!value) continue;
    // These pointers lead into `value`, so each posting is turned into its own string before the
    // next script is parsed.
    std::vector<const bj::object*> found;
    json_ld::collect_job_postings(*value, found);
    for (const bj::object* posting : found) {
      const bj::value* description = member(*posting, "description");
      if (!description || !description->is_string()) continue;
      postings.push_back(posting_text(*posting, labels));
    }
  }
  if (!postings.empty()) {
    // `unique` removes only neighbouring duplicates, hence the sort. Texts A, B, A become A, B and
    // are refused as multiple listings, while the same posting given twice counts as one.
    std::sort(postings.begin(), postings.end());
    postings.erase(std::unique(postings.begin(), postings.end()), postings.end());
    if (postings.size() >= 2) return fail(std::string(job_errors::multiple_listings));
    return check_job_text_quality(std::move(postings.front()));
  }
  auto text = fallback_text(root);
  if (!text) return fail(std::string(job_errors::unsupported_page));
  // The 160-character minimum was met before cleaning, so the cleaned text is measured again.
  return check_job_text_quality(clean_job_text(*text, std::nullopt));
}

}  // namespace tolvek::documents
