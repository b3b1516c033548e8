/*
 * Turns the raw text of a job posting into clean lines. clean_job_text drives it: kept_lines
 * splits the text and strips Markdown through strip_markdown_emphasis, then each line goes through
 * a fixed chain of steps that may drop, shorten or reword it or make it a list item. The phrase
 * tables are written in lower case, because lines are lower-cased before comparison. Later steps
 * rely on earlier ones, so their order is part of the behaviour.
 */
#include "documents/job_text.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tolvek::documents {
namespace {

using namespace std::string_view_literals;

// Resumes after the inserted text, so a replacement is not searched again: removing "ab" from
// "aabb" leaves "ab". `from` must not be empty, since an empty string is found at every position
// and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// The lower-case form of one character, ASCII without a detour through the full mapping.
std::string lower_char(std::string_view character) {
  if (character.size() == 1) {
    char c = character[0];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::string(1, c);
  }
  return base::to_lower(character);
}

// `phrase` must be in lower case and is compared with the whole line, not with a part of it. The
// views point at string literals, so rows own nothing.
struct HeadingRow {
  JobSectionKind kind;
  std::string_view label;  // empty: the line itself
  std::string_view phrase;
};

constexpr auto O = JobSectionKind::Overview;
constexpr auto L = JobSectionKind::List;
constexpr auto C = JobSectionKind::Company;

// An empty label keeps the spelling of the posting, so "SKILLS:" gives "SKILLS", while "We offer"
// is renamed to "Benefits".
constexpr std::array heading_table{
    HeadingRow{O, "", "project"}, HeadingRow{O, "", "проект"}, HeadingRow{O, "", "роль"},
    HeadingRow{O, "", "overview"}, HeadingRow{O, "", "description"}, HeadingRow{O, "", "о роли"},
    HeadingRow{O, "", "role overview"}, HeadingRow{O, "", "about the role"}, HeadingRow{O, "", "о проекте"},
    HeadingRow{O, "", "описание проекта"}, HeadingRow{O, "", "описание вакансии"},
    HeadingRow{C, "", "about us"}, HeadingRow{C, "", "о нас"}, HeadingRow{C, "", "about the company"},
    HeadingRow{C, "", "о компании"},
    HeadingRow{L, "", "skills"}, HeadingRow{L, "", "benefits"}, HeadingRow{L, "", "aufgaben"},
    HeadingRow{L, "", "missions"}, HeadingRow{L, "", "education"}, HeadingRow{L, "", "requisiti"},
    HeadingRow{L, "", "vereisten"}, HeadingRow{L, "", "experience"}, HeadingRow{L, "", "requisitos"},
    HeadingRow{L, "", "задачи"}, HeadingRow{L, "", "навыки"}, HeadingRow{L, "", "бонусы"},
    HeadingRow{L, "", "requirements"}, HeadingRow{L, "", "nice to have"}, HeadingRow{L, "", "nice-to-have"},
    HeadingRow{L, "", "compétences"}, HeadingRow{L, "", "vaardigheden"}, HeadingRow{L, "", "任职要求"},
    HeadingRow{L, "", "岗位职责"}, HeadingRow{L, "", "福利待遇"}, HeadingRow{L, "", "応募資格"},
    HeadingRow{L, "", "仕事内容"}, HeadingRow{L, "", "자격요건"}, HeadingRow{L, "", "담당업무"},
    HeadingRow{L, "", "anforderungen"}, HeadingRow{L, "", "условия"}, HeadingRow{L, "", "qualifications"},
    HeadingRow{L, "", "voraussetzungen"}, HeadingRow{L, "", "responsabilità"}, HeadingRow{L, "", "responsibilities"},
    HeadingRow{L, "", "responsabilidades"}, HeadingRow{L, "", "требования"}, HeadingRow{L, "", "работа с ии"},
    HeadingRow{L, "", "желательно"}, HeadingRow{L, "", "обязанности"}, HeadingRow{L, "", "preferred qualifications"},
    HeadingRow{L, "", "условия работы"},
    HeadingRow{L, "Benefits", "we offer"}, HeadingRow{L, "Benefits", "what we offer"},
    HeadingRow{L, "Requirements", "who you are"}, HeadingRow{L, "Requirements", "what you bring"},
    HeadingRow{L, "Responsibilities", "what you'll do"}, HeadingRow{L, "Responsibilities", "what you will do"},
    HeadingRow{L, "Навыки", "скиллы"},
    HeadingRow{L, "Требования", "профиль"}, HeadingRow{L, "Требования", "кого мы ищем"},
    HeadingRow{L, "Желательно", "будет плюсом"}, HeadingRow{L, "Желательно", "будет большим плюсом"},
    HeadingRow{L, "Условия", "от нас"}, HeadingRow{L, "Условия", "мы предлагаем"},
    HeadingRow{L, "Условия", "что мы предлагаем"},
};
static_assert(heading_table.size() == 66);

constexpr std::array greetings{"привет"sv, "здравствуйте"sv, "добрый день"sv, "добрый вечер"sv,
                               "hello"sv, "hi"sv, "hey"sv};
constexpr std::array company_boilerplate{
    "— команда, которая"sv, "— компания, которая"sv, "мы берём идею"sv, "мы берем идею"sv,
    "мы помогаем бизнесу"sv, "наша миссия"sv, "we are a leading"sv, "we're a leading"sv,
    "our mission"sv, "join our team"sv};
constexpr std::array hiring_openers{"у нас открыта вакансия"sv, "открыта вакансия"sv, "мы ищем"sv,
                                    "we are hiring"sv, "we're hiring"sv, "we are looking for"sv,
                                    "we're looking for"sv};
// The trailing space ends the opener at a word boundary: "We offer free lunch" becomes "Benefits:
// free lunch". The last two have no such space and so also match when the line ends there.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> statement_rewrites{{
    {"we do not require ", "Not required: "},
    {"we require ", "Required: "},
    {"we do not provide ", "Not provided: "},
    {"we provide ", "Provided: "},
    {"we offer ", "Benefits: "},
    {"we expect ", "Expected: "},
    {"мы не требуем ", "Не требуется: "},
    {"мы предлагаем ", "Условия: "},
    {"мы не предоставляем ", "Не предоставляется: "},
    {"мы предоставляем ", "Предоставляется: "},
    {"мы ожидаем ", "Требования: "},
    {"мы работаем удалённо", "Удалённая работа"},
    {"мы работаем удаленно", "Удалённая работа"},
}};
constexpr std::array portfolio_openers{"пожалуйста, присылайте нам ссылку на свое портфолио"sv,
                                       "пожалуйста, присылайте нам ссылку на своё портфолио"sv};

// Must hold the same characters as the search in remove_greeting, which expects its first hit to
// be the one tested here.
bool is_ending_punctuation(char c) { return c == ',' || c == '.' || c == ':' || c == '!'; }

bool is_rule_character(char c) { return c == ' ' || c == '*' || c == '-' || c == '=' || c == '\\' || c == '_'; }

std::vector<std::string> kept_lines(std::string_view text) {
  std::vector<std::string> lines;
  // The last line has no line feed, so the exit test comes after the line has been handled. Blank
  // lines and rules come back empty from strip_markdown_emphasis and are left out.
  while (true) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    std::string stripped = strip_markdown_emphasis(line);
    if (!stripped.empty()) lines.push_back(std::move(stripped));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Removes a greeting that stands alone or is followed by punctuation; false when the line vanished.
bool remove_greeting(std::string& line) {
  std::string lower = base::to_lower(line);
  for (std::string_view greeting : greetings) {
    if (!lower.starts_with(greeting)) continue;
    // A word that merely begins like a greeting stays: in "hiring now" the character after "hi" is
    // "r", so the line is kept whole.
    if (lower.size() != greeting.size() && !is_ending_punctuation(lower[greeting.size()])) return true;
    // The cut is searched in the original line, since lower-casing may change byte lengths.
    // Greetings hold none of these characters, so the first hit is right behind the greeting: "Hi!
    // Cook wanted" becomes "Cook wanted".
    std::size_t cut = line.find_first_of(",.:!");
    std::string rest = cut == std::string::npos ? std::string() : line.substr(cut + 1);
    line = std::string(base::trim_white_space(rest));
    return !line.empty();
  }
  return true;
}

}  // namespace

// Works on one line and returns an empty string for a blank line or a rule such as "---". A single
// "*" survives, and clean_job_text relies on that to see a bullet.
std::string strip_markdown_emphasis(std::string_view line) {
  std::string_view trimmed = base::trim_white_space(line);
  while (!trimmed.empty() && trimmed.front() == '#') trimmed.remove_prefix(1);
  trimmed = base::trim_white_space(trimmed);
  bool only_rule = !trimmed.empty();
  for (char c : trimmed)
    if (!is_rule_character(c)) {
      only_rule = false;
      break;
    }
  // Tested before the pairs are removed, since "***" would otherwise shrink to "*" and pass as
  // text.
  if (only_rule) return {};
  std::string text = replace_all(std::string(trimmed), "**", "");
  text = replace_all(std::move(text), "__", "");
  // A soft hyphen is invisible but would keep a phrase from matching the tables.
  text = replace_all(std::move(text), "\u00AD", "");
  std::string out;
  std::size_t pos = 0;
  // Each pass copies the text before a link and then its label, without the target: "see
  // [terms](page) first" becomes "see terms first". Without a complete link the rest is copied as
  // it stands.
  for (;;) {
    std::size_t open = text.find('[', pos);
    if (open == std::string::npos) {
      out.append(text, pos);
      break;
    }
    out.append(text, pos, open - pos);
    std::size_t middle = text.find("](", open + 1);
    std::size_t close = middle == std::string::npos ? std::string::npos : text.find(')', middle + 2);
    if (close == std::string::npos) {
      out.append(text, open);
      break;
    }
    out.append(text, open + 1, middle - open - 1);
    pos = close + 1;
  }
  return out;
}

std::optional<std::string_view> strip_prefix_ignore_case(std::string_view text, std::string_view lower_prefix) {
  std::size_t pos = 0;
  std::size_t matched = 0;
  // Walks the original text one character at a time, because a lower-cased character may have
  // another byte length and the returned view needs a position in the original. An empty prefix
  // matches and returns the whole text.
  while (matched < lower_prefix.size()) {
    if (pos >= text.size()) return std::nullopt;
    std::size_t start = pos;
    base::next_scalar_lossy(text, pos);
    std::string lowered = lower_char(text.substr(start, pos - start));
    if (lower_prefix.size() - matched < lowered.size()) return std::nullopt;
    if (lower_prefix.compare(matched, lowered.size(), lowered) != 0) return std::nullopt;
    matched += lowered.size();
  }
  return text.substr(pos);
}

std::string job_text_match_key(std::string_view text) {
  // Lower-casing comes first so that a capitalised form of the word is found too. Titles with and
  // without it then share a key.
  std::string lower = replace_all(base::to_lower(text), "уровня", "");
  std::string key;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    std::size_t start = pos;
    char32_t c = base::next_scalar_lossy(lower, pos);
    // Only letters and digits remain, so "Cook (night)" and "cook - night" both give "cooknight".
    if (base::is_alphanumeric(c)) key.append(lower, start, pos - start);
  }
  return key;
}

std::optional<JobSectionHeading> job_section_heading(std::string_view line) {
  std::string_view text = base::trim_white_space(line);
  while (!text.empty() && text.back() == ':') text.remove_suffix(1);
  std::string lower = base::to_lower(text);
  for (const auto& row : heading_table) {
    if (row.phrase != lower) continue;
    return JobSectionHeading{row.label.empty() ? std::string(text) : std::string(row.label), row.kind};
  }
  return std::nullopt;
}

std::string clean_job_text(std::string_view text, std::optional<std::string_view> title) {
  std::vector<std::string> lines = kept_lines(text);
  // Found in a pass of its own, because the treatment of the opening lines depends on headings
  // further down. Company headings do not count: when they are the only ones, they are printed and
  // no boilerplate is dropped.
  bool has_other_headings = false;
  for (const auto& line : lines)
    if (auto heading = job_section_heading(line); heading && heading->kind != JobSectionKind::Company) {
      has_other_headings = true;
      break;
    }
  const std::optional<std::string> title_key = title ? std::optional(job_text_match_key(*title)) : std::nullopt;

  std::vector<std::string> output;
  JobSectionKind section = JobSectionKind::Overview;
  bool no_heading_yet = true;
  for (std::string line : lines) {
    if (!remove_greeting(line)) continue;

    if (auto heading = job_section_heading(line)) {
      // With other headings around, a company heading is not printed, yet it still sets the
      // section so that the lines under it are checked for boilerplate.
      if (!(has_other_headings && heading->kind == JobSectionKind::Company)) {
        if (!output.empty()) output.emplace_back();
        output.push_back(heading->label + ":");
      }
      no_heading_yet = false;
      section = heading->kind;
      continue;
    }

    std::string lower = base::to_lower(line);
    // Boilerplate is dropped only before the first heading or under a company heading, so the same
    // words in a requirements list stay.
    if (has_other_headings && (no_heading_yet || section == JobSectionKind::Company)) {
      bool boilerplate = false;
      for (std::string_view phrase : company_boilerplate)
        if (lower.find(phrase) != std::string::npos) boilerplate = true;
      if (boilerplate) continue;
    }

    bool dropped = false;
    for (std::string_view opener : hiring_openers) {
      auto rest = strip_prefix_ignore_case(line, opener);
      if (!rest) continue;
      std::string_view remainder = *rest;
      // Separators may come in any order and number, as in "We are hiring: — cook". An em dash is
      // three bytes in UTF-8, hence the 3.
      for (;;) {
        if (remainder.starts_with(' ') || remainder.starts_with(':')) remainder.remove_prefix(1);
        else if (remainder.starts_with("\u2014")) remainder.remove_prefix(3);
        else break;
      }
      if (remainder.empty()) dropped = true;
      else line = std::string(remainder);
      break;
    }
    if (dropped) continue;

    // Compared after the opener is gone, so "We are looking for: Cook" is dropped too when the
    // title is "Cook".
    if (title_key && job_text_match_key(line) == *title_key) continue;

    lower = base::to_lower(line);
    if (lower.starts_with(portfolio_openers[0]) || lower.starts_with(portfolio_openers[1])) {
      std::string_view word = "портфолио";
      std::size_t at = line.find(word);
      std::string piece = at == std::string::npos ? std::string() : line.substr(at + word.size());
      if (std::size_t cut = piece.find(", если решите откликнуться"); cut != std::string::npos) piece.resize(cut);
      while (!piece.empty() && (piece.back() == ' ' || piece.back() == ')' || piece.back() == ':')) piece.pop_back();
      output.emplace_back();
      output.push_back("Для отклика: ссылка на портфолио" + piece);
      continue;
    }

    // The first line that gets this far under a company heading ends that section, so the lines
    // after it are no longer checked for boilerplate.
    if (section == JobSectionKind::Company && has_other_headings) section = JobSectionKind::Overview;

    const bool bullet = line.starts_with('*') || line.starts_with("\u2022") || line.starts_with("- ");
    // The mark goes now and is put back as "- " later, so that the rewrites below see the first
    // word: "• We offer lunch" ends as "- Benefits: lunch".
    if (bullet) {
      std::string_view rest = line;
      for (;;) {
        if (rest.starts_with('*')) rest.remove_prefix(1);
        else if (rest.starts_with("\u2022")) rest.remove_prefix(3);
        else break;
      }
      rest = base::trim_white_space(rest);
      while (rest.starts_with("- ")) rest.remove_prefix(2);
      line = std::string(rest);
    }

    bool rewritten = false;
    for (const auto& [opener, replacement] : statement_rewrites) {
      if (auto rest = strip_prefix_ignore_case(line, opener)) {
        line = std::string(replacement) + std::string(*rest);
        rewritten = true;
        break;
      }
    }
    if (!rewritten) line = replace_all(std::move(line), " у нас есть ", " доступны ");

    if ((bullet || section == JobSectionKind::List) && !line.starts_with("- ")) line = "- " + line;

    // Only a direct repeat of the previous output line is dropped; equal lines further apart both
    // stay.
    if (!output.empty() && output.back() == line) continue;
    output.push_back(std::move(line));
  }
  std::string joined;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (i) joined.push_back('\n');
    joined += output[i];
  }
  // Trimming removes the blank line that a portfolio line puts at the top when it comes first. The
  // result is empty when no line was kept.
  return std::string(base::trim_white_space(joined));
}

}  // namespace tolvek::documents
