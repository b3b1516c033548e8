/*
 * Checks the cleaning of job text and the helpers for it. The first test runs whole texts, with or
 * without a known job title, through clean_job_text and compares the complete result, so blank
 * lines and bullets count too. The second calls the helpers for emphasis, prefixes, match keys and
 * section headings directly, to pin edge cases that a whole text would hide.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "documents/job_text.hpp"

namespace tolvek::documents {
namespace {

// The name is printed when a case fails. A title of nullopt means that no title is known, so no
// line can be removed as its repeat.
struct CleanCase {
  const char* name;
  std::string text;
  std::optional<std::string> title;
  std::string expected;
};

TEST(CleanJobText, Cases) {
  // A recognised heading gets a colon, a blank line before it unless it comes first, and bullets
  // for the lines below: "Requirements", "A" becomes "Requirements:", "- A". Under an overview or
  // company heading plain lines stay plain. Company boilerplate is dropped when the text also has
  // another kind of heading, but kept when "About us" is the only one.
  std::vector<CleanCase> cases{
      {"empty", "", std::nullopt, ""},
      {"rules, blanks and greetings only", "---\n\n***\n===\nHi!\nПривет", std::nullopt, ""},
      {"bold heading", "**Требования:**\nОпыт", std::nullopt, "Требования:\n- Опыт"},
      {"canonical label", "## What you'll do\nBuild things", std::nullopt, "Responsibilities:\n- Build things"},
      {"heading in capitals keeps its case", "ТРЕБОВАНИЯ\nPython", std::nullopt, "ТРЕБОВАНИЯ:\n- Python"},
      {"space before the colon is no heading", "Requirements :\nx", std::nullopt, "Requirements :\nx"},
      {"later headings get a blank line", "Intro\nRequirements\nA\nBenefits\nB", std::nullopt,
       "Intro\n\nRequirements:\n- A\n\nBenefits:\n- B"},
      {"greeting with a rest", "Hello, we are hiring a designer", std::nullopt, "a designer"},
      {"not a greeting", "Hiring now\nHello team", std::nullopt, "Hiring now\nHello team"},
      {"links", "[Apply here](apply-form)\nsee [1] and (2)", std::nullopt, "Apply here\nsee [1] and (2)"},
      {"title repeat", "Senior Data Engineer!\nWork on data", std::string("Senior Data Engineer"), "Work on data"},
      {"title repeat without the level word", "Разработчик Middle\nКод", std::string("Разработчик уровня Middle"), "Код"},
      {"bullets under an overview heading", "About the role\nplain\n• one\n* two", std::nullopt,
       "About the role:\nplain\n- one\n- two"},
      {"statement rewrite", "We offer flexible hours", std::nullopt, "Benefits: flexible hours"},
      {"statement rewrite in a list", "Skills\nWe offer flexible hours", std::nullopt,
       "Skills:\n- Benefits: flexible hours"},
      {"only a company heading keeps it", "About us\nWe are a leading provider", std::nullopt,
       "About us:\nWe are a leading provider"},
      {"company boilerplate goes with other headings",
       "We are a leading provider\nAbout us\nOur mission is big\nWe build tools\nLater line\nRequirements\nGo",
       std::nullopt, "We build tools\nLater line\n\nRequirements:\n- Go"},
      {"consecutive repeats", "Same\nSame\nOther", std::nullopt, "Same\nOther"},
      {"hiring opener", "We are looking for: — a tester\nWe're hiring", std::nullopt, "a tester"},
      {"portfolio request",
       "Intro\nПожалуйста, присылайте нам ссылку на свое портфолио, если решите откликнуться", std::nullopt,
       "Intro\n\nДля отклика: ссылка на портфолио"},
      {"portfolio with a note", "Пожалуйста, присылайте нам ссылку на своё портфолио (Behance)", std::nullopt,
       "Для отклика: ссылка на портфолио (Behance"},
      {"russian rewrite and replacement", "Мы работаем удаленно\nТут у нас есть кофе", std::nullopt,
       "Удалённая работа\nТут доступны кофе"},
      {"carriage returns and soft hyphens", "Re\u00ADquire\r\nnext\r\n", std::nullopt, "Require\nnext"},
  };
  for (const auto& c : cases) {
    // The view borrows the string held in the case list, which outlives the call.
    std::optional<std::string_view> title;
    if (c.title) title = *c.title;
    EXPECT_EQ(clean_job_text(c.text, title), c.expected) << c.name;
  }
}

TEST(CleanJobText, HelperRules) {
  EXPECT_EQ(strip_markdown_emphasis("  ### __Title__  "), "Title");
  EXPECT_EQ(strip_markdown_emphasis("- item"), "- item");
  EXPECT_EQ(strip_markdown_emphasis(" - - - "), "");
  // Brackets inside link text are matched in pairs, so the inner "[b]" survives, and a bracket
  // that never closes stays as it is.
  EXPECT_EQ(strip_markdown_emphasis("[a [b]](x) and [open"), "a [b] and [open");

  // The match ignores case, but the rest is returned as written, with its leading space.
  EXPECT_EQ(strip_prefix_ignore_case("WE ARE Hiring now", "we are hiring"), std::optional<std::string_view>(" now"));
  EXPECT_EQ(strip_prefix_ignore_case("We", "we are"), std::nullopt);
  // U+0130 lower-cases to "i" + U+0307: a prefix that ends inside that expansion does not match.
  EXPECT_EQ(strip_prefix_ignore_case("\u0130x", "i"), std::nullopt);
  // Here the prefix covers the whole expansion, so the original character is consumed entirely and
  // "x" is left.
  EXPECT_EQ(strip_prefix_ignore_case("\u0130x", "i\u0307"), std::optional<std::string_view>("x"));

  EXPECT_EQ(job_text_match_key("Senior, Data-Engineer!"), "seniordataengineer");
  // Stops the test before the next line dereferences an empty result.
  ASSERT_TRUE(job_section_heading("What we offer:"));
  EXPECT_EQ(job_section_heading("What we offer:")->label, "Benefits");
  EXPECT_EQ(job_section_heading("About Us")->kind, JobSectionKind::Company);
  // The whole line has to be a known heading; starting with one is not enough.
  EXPECT_EQ(job_section_heading("Skills and more"), std::nullopt);
}

}  // namespace
}  // namespace tolvek::documents
