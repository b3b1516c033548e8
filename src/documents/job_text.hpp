#pragma once
// Cleanup of job posting text taken from web pages: Markdown decoration, greetings, hiring openers,
// company boilerplate and title repeats go; recognised section headings become label lines and list
// sections "- " items. Pure text processing on UTF-8; nothing here fails.

#include <optional>
#include <string>
#include <string_view>

namespace tolvek::documents {

enum class JobSectionKind { Overview = 0, List = 1, Company = 2 };

struct JobSectionHeading {
  std::string label;
  JobSectionKind kind = JobSectionKind::Overview;
};

std::string clean_job_text(std::string_view text, std::optional<std::string_view> title);
std::optional<JobSectionHeading> job_section_heading(std::string_view line);
std::string strip_markdown_emphasis(std::string_view line);
std::string job_text_match_key(std::string_view text);
// The rest of `text` after `lower_prefix` (lower case), compared with the text lower-cased.
std::optional<std::string_view> strip_prefix_ignore_case(std::string_view text, std::string_view lower_prefix);

}  // namespace tolvek::documents
