/*
 * Checks how a job advert is taken out of a web page, from single rules up to whole pages. Some
 * tests call the HTML text walk or the JSON-LD value helpers directly; the others build a page as
 * a string, pass it with a set of labels to parse_job_page, and compare the text or the error
 * code. Together they pin the order of choice: a usable JSON-LD posting gives labelled text,
 * otherwise the text comes from elements of the body, and length and wording then decide whether
 * it is accepted. The tests share helpers but no state.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "documents/detail/html_document.hpp"
#include "documents/detail/json_ld.hpp"
#include "documents/job_import.hpp"

namespace tolvek::documents {
namespace {

// The labels are matched to the fields by position, so a change in the field order of JobLabels
// must be followed here, or values would appear under the wrong label.
records::JobLabels english_labels() {
  return {"Role", "Company", "Responsibilities", "Qualifications", "Skills", "Experience", "Employment type",
          "Location type", "Benefits", "Education", "Salary", "Location", "Applicant location"};
}

// Blocks and body go in unescaped, which lets a test pass broken JSON. A block that contains a
// closing script tag would end its element early.
std::string page_with_ld(const std::vector<std::string>& blocks, const std::string& body = "") {
  std::string page = "<!doctype html><html><head>";
  for (const auto& block : blocks) page += "<script type=\"application/ld+json\">" + block + "</script>";
  return page + "</head><body>" + body + "</body></html>";
}

// Without its tags this is 131 characters, above the minimum of 80 that QualityGate pins, so a
// test that uses it does not fail for length.
std::string long_description() {
  return "<p>We build reliable payment systems for small shops &amp; markets.</p>"
         "<ul><li>Design services</li><li>Review code</li></ul><p>Remote work is possible across Europe.</p>";
}

std::string visible(const std::string& fragment) {
  auto document = html::Document::parse_fragment(fragment);
  return html::html_visible_text(document.root());
}

TEST(VisibleHtmlText, WalkRules) {
  EXPECT_EQ(visible("<ul><li>A</li><li>B</li></ul>"), "- A\n- B");
  EXPECT_EQ(visible("a<br>b"), "a\nb");
  EXPECT_EQ(visible("<div hidden>x</div><p aria-hidden=true>x</p><nav>x</nav>y"), "y");
  // The attribute value is compared exactly: "false" and the capital "TRUE" both leave the element
  // visible, unlike "true" in the case before.
  EXPECT_EQ(visible("<p aria-hidden=false>x</p><p aria-hidden=TRUE>z</p>"), "x\nz");
  // Table cells get no separator, so neighbouring cells run together.
  EXPECT_EQ(visible("<table><tr><td>a</td><td>b</td></tr></table>"), "ab");
  EXPECT_EQ(visible("<p>  many \u00a0 spaces\t here </p><script>var x</script><style>p{}</style>"),
            "many spaces here");
  // References are decoded once, after parsing, so the escaped angle brackets end up as text and
  // do not open a tag.
  EXPECT_EQ(visible("caf&eacute; &amp; &lt;tea&gt;"), "café & <tea>");
}

TEST(VisibleHtmlText, DepthLimitOf128Levels) {
  auto nested = [](int levels) {
    std::string html;
    for (int i = 0; i < levels; ++i) html += "<span>";
    html += "deep";
    for (int i = 0; i < levels; ++i) html += "</span>";
    return "<div>" + html + "</div>";
  };
  // The walk starts at the fragment's root element; the wrapping div is one level below it.
  EXPECT_EQ(visible(nested(127)), "deep");
  // Counting the root as level 0, 127 spans inside the div put the innermost at level 128 and its
  // text is kept. One more puts it at level 129, and the text is dropped without an error.
  EXPECT_EQ(visible(nested(128)), "");
}

TEST(VisibleHtmlText, HostilePagesFinishQuickly) {
  auto started = std::chrono::steady_clock::now();
  std::string divs;
  for (int i = 0; i < 400'000; ++i) divs += "<div>";
  // The tags are left unclosed, so the tree gets as deep as the parser allows. Just a failure is
  // required here, not a particular code.
  auto nested = parse_job_page(divs + "x", english_labels());
  EXPECT_FALSE(nested);
  std::string formatting;
  for (int i = 0; i < 200'000; ++i) formatting += "<b><i>";
  auto misnested = parse_job_page(formatting, english_labels());
  EXPECT_FALSE(misnested);
  // A JSON block that cannot be used does not fail the page by itself. The page ends as
  // unsupported because its body has no text to fall back on.
  std::string arrays(300'000, '[');
  auto deep_json = parse_job_page(page_with_ld({arrays}), english_labels());
  EXPECT_EQ(deep_json.error(), "JOB_UNSUPPORTED_PAGE");
  std::string big = "<html><body><main>" + std::string(2 * 1024 * 1024, 'a') + "</main></body></html>";
  auto large = parse_job_page(big, english_labels());
  EXPECT_EQ(large.error(), "JOB_TOO_LARGE");
  // Not a speed check: a bound far above the real cost, so that a hang fails instead of blocking.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
}

// Pins the full layout of the labelled text. The type may be a list as long as JobPosting is in
// it, the description stands without a label, and short fields share a line with their label while
// the later sections start below it.
TEST(JobPosting, StructuredPostingWithLabels) {
  boost::json::object posting{{"@context", "https://schema.org"},
                              {"@type", boost::json::array{"Thing", "JobPosting"}},
                              {"title", "Backend Engineer"},
                              {"hiringOrganization", {{"@type", "Organization"}, {"name", "Acme"}}},
                              {"description", long_description()},
                              {"baseSalary",
                               {{"@type", "MonetaryAmount"},
                                {"currency", "USD"},
                                {"value", {{"minValue", 50000}, {"maxValue", 70000}, {"unitText", "YEAR"}}}}},
                              {"jobLocationType", "TELECOMMUTE"},
                              {"jobLocation",
                               boost::json::array{
                                   {{"@type", "Place"},
                                    {"address", {{"addressLocality", "Berlin"}, {"addressRegion", "BE"}, {"addressCountry", "DE"}}}},
                                   {{"@type", "Place"}, {"address", {{"addressRegion", "Bavaria"}, {"addressCountry", "DE"}}}}}}};
  // The posting is placed behind two objects of other types, so it is found only if the whole
  // graph is searched.
  std::string graph = boost::json::serialize(boost::json::object{
      {"@graph", boost::json::array{{{"@type", "Organization"}, {"name", "Acme"}}, {{"@type", "WebPage"}}, posting}}});
  // The first block is not valid JSON and must be passed over without losing the second one.
  auto text = parse_job_page(page_with_ld({"{ broken", graph}), english_labels());
  ASSERT_TRUE(text) << text.error();
  // A place shows its locality and country, and the region only stands in for a missing locality:
  // Berlin drops "BE", while the second place gives "Bavaria, DE".
  EXPECT_EQ(*text,
            "Role: Backend Engineer\n\nCompany: Acme\n\n"
            "We build reliable payment systems for small shops & markets.\n- Design services\n- Review code\n"
            "Remote work is possible across Europe.\n\n"
            "Location type:\nTELECOMMUTE\n\nSalary:\nUSD; 50000\u201370000 / YEAR\n\n"
            "Location:\nBerlin, DE; Bavaria, DE");

  // The same posting twice counts once; a second, different one makes the page ambiguous.
  std::string single = boost::json::serialize(posting);
  EXPECT_TRUE(parse_job_page(page_with_ld({single, single}), english_labels()));
  // A different title is enough to make it another posting, although everything else is equal.
  posting["title"] = "Backend Engineer II";
  auto two = parse_job_page(page_with_ld({single, boost::json::serialize(posting)}), english_labels());
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error(), "JOB_MULTIPLE_LISTINGS");
}

TEST(JobPosting, JsonLdValueTexts) {
  struct Case {
    const char* value;
    std::string expected;
  };
  // One bound gives "from" or "up to", two give a range. A null or empty bound counts as absent,
  // and a unit without bounds gives nothing. In the list, true and null vanish, markup is
  // stripped, and of the object only "v" remains, because @id, url and sameAs are skipped.
  std::vector<Case> values{
      {R"({"minValue":3000,"unitText":"MONTH"})", "from 3000 / MONTH"},
      {R"({"maxValue":3000})", "up to 3000"},
      {R"({"minValue":1,"maxValue":2.5})", "1\u20132.5"},
      {R"({"minValue":null,"maxValue":"","unitText":"YEAR"})", ""},
      {R"([true, null, 40.5, "a<b>b</b>", {"@id":"x","url":"u","sameAs":"s","k":"v"}])", "40.5; ab; v"},
      {R"(50000.0)", "50000.0"},
  };
  for (const auto& c : values)
    EXPECT_EQ(json_ld::value_text(boost::json::parse(c.value)), c.expected) << c.value;
  // An address may be wrapped in another address. The name is used only when there is no address
  // at all: an empty address object still suppresses "Head office".
  std::vector<Case> locations{
      {R"({"address":{"address":{"addressLocality":"Paris","addressCountry":"FR"}}})", "Paris, FR"},
      {R"({"address":{"addressRegion":"Bavaria","addressCountry":"DE"}})", "Bavaria, DE"},
      {R"({"name":"Head office","address":{}})", ""},
      {R"({"name":"Head office"})", "Head office"},
      {R"("Remote")", "Remote"},
  };
  for (const auto& c : locations)
    EXPECT_EQ(json_ld::job_location(boost::json::parse(c.value)), c.expected) << c.value;
  // Values nested past the walk's depth limit count as empty.
  std::string deep = std::string(200, '[') + "\"x\"" + std::string(200, ']');
  // Boost.JSON refuses nesting deeper than 32 by default, so the limit is raised to let the 200
  // levels reach value_text.
  boost::json::parse_options options;
  options.max_depth = 512;
  EXPECT_EQ(json_ld::value_text(boost::json::parse(deep, {}, options)), "");
}

// A posting whose description is an object is not used at all: its title "T" does not appear, and
// the result is exactly the text of main.
TEST(JobPosting, PostingsWithoutStringDescriptionFallBackToSelectors) {
  std::string text(170, 'w');
  std::string posting = R"({"@type":"JobPosting","title":"T","description":{"a":1}})";
  auto page = page_with_ld({posting}, "<main><p>" + text + "</p></main>");
  auto found = parse_job_page(page, english_labels());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, text);
}

// Selectors are tried in order and the first with enough text wins. The itemprop element has 159
// characters, one of the lengths that is too short, so main is taken. Length decides only between
// elements of the same selector.
TEST(JobPosting, FallbackSelectorOrderAndLongestElement) {
  std::string short_text(159, 's');
  std::string main_text = std::string(180, 'm');
  std::string body = "<div itemprop=\"description\">" + short_text + "</div><main>" + main_text +
                     "</main><article>" + std::string(300, 'a') + "</article>";
  auto found = parse_job_page("<html><body>" + body + "</body></html>", english_labels());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, main_text);  // main comes before article, even though article is longer

  std::string first = std::string(200, 'x'), second = std::string(200, 'y');
  auto later = parse_job_page("<article>" + first + "</article><article>" + second + "</article>", english_labels());
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, second);  // equal length: the later element
  auto longer = parse_job_page("<article>" + first + "z</article><article>" + second + "</article>", english_labels());
  ASSERT_TRUE(longer);
  EXPECT_EQ(*longer, first + "z");

  // The text of the whole body must also be long enough: 159 characters are refused here, although
  // a JSON-LD description passes with 80.
  auto too_little = parse_job_page("<body>" + short_text + "</body>", english_labels());
  ASSERT_FALSE(too_little);
  EXPECT_EQ(too_little.error(), "JOB_UNSUPPORTED_PAGE");
}

TEST(JobPosting, QualityGate) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // The posting has no fields besides type and description, so no labelled lines are added and the
  // result can be compared with the description itself.
  auto posting_of = [](const std::string& description) {
    return page_with_ld({boost::json::serialize(boost::json::object{{"@type", "JobPosting"}, {"description", description}})});
  };
  // Lengths from 80 to 10000 are accepted, both ends included. The 20000 letters with "Access
  // Denied" show that wording is checked before size, since otherwise the error would be
  // JOB_TOO_LARGE. The sentence about verifying has 100 characters, so only its wording can get it
  // refused.
  std::vector<Case> cases{
      {std::string(79, 'a'), "JOB_UNSUPPORTED_PAGE"},
      {std::string(80, 'a'), ""},
      {std::string(10000, 'a'), ""},
      {std::string(10001, 'a'), "JOB_TOO_LARGE"},
      {std::string(20000, 'a') + " Access Denied", "JOB_UNSUPPORTED_PAGE"},
      {"Please verify you are human before we show the posting, and wait while we check your connection now.",
       "JOB_UNSUPPORTED_PAGE"},
      {std::string(79, 'b') + "\u00e9", ""},
  };
  for (const auto& c : cases) {
    auto found = parse_job_page(posting_of(c.text), english_labels());
    if (c.error.empty()) {
      ASSERT_TRUE(found) << c.text.size() << " " << found.error();
      EXPECT_EQ(*found, c.text);
    } else {
      ASSERT_FALSE(found) << c.text.size();
      EXPECT_EQ(found.error(), c.error) << c.text.size();
    }
  }
}

}  // namespace
}  // namespace tolvek::documents
