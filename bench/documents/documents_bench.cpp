// Office text throughput (MB of decompressed XML per second) for the three formats, and job
// posting extraction per page (structured data and the visible-text fallback), plus the excerpt
// section of a prompt.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "documents/job_context.hpp"
#include "documents/job_import.hpp"
#include "documents/office_text.hpp"
#include "documents/zip_builder.hpp"

namespace {

using namespace tolvek;

// Each paragraph carries a style, a bold run, an entity, a tab and a second run, so the reader has
// to pass over properties, decode `&amp;` and join runs rather than copy one plain string.
std::string word_xml(int paragraphs) {
  std::string xml = "<w:document xmlns:w=\"w\"><w:body>";
  for (int i = 0; i < paragraphs; ++i)
    xml += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">"
           "Paragraph " + std::to_string(i) + " of the report &amp; its figures</w:t></w:r><w:r><w:tab/>"
           "<w:t>second run with more words in it</w:t></w:r></w:p>";
  return xml + "</w:body></w:document>";
}

void BM_WordText(benchmark::State& state) {
  std::string xml = word_xml(static_cast<int>(state.range(0)));
  // The archive is packed once, outside the loop. The rate below is based on `xml.size()`, the
  // unpacked XML, and not on the size of the archive.
  std::string document = test::make_zip({{"word/document.xml", xml}});
  for (auto _ : state) benchmark::DoNotOptimize(documents::extract_docx_text(document));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_WordText)->Arg(20000);

void BM_ExcelText(benchmark::State& state) {
  std::string shared, rows;
  // The 2,000 labels here must match the `% 2000` below, which keeps each string index inside this
  // table.
  for (int i = 0; i < 2000; ++i) shared += "<si><t>label " + std::to_string(i) + "</t></si>";
  for (int r = 0; r < state.range(0); ++r) {
    rows += "<row r=\"" + std::to_string(r + 1) + "\">";
    // Odd columns hold numbers and even columns hold indexes into the shared strings. In row r =
    // 3, column 1 gives 3.25 and column 2 gives index 5; in row r = 1999, column 2 wraps from 2001
    // to index 1.
    for (int c = 0; c < 8; ++c)
      rows += c % 2 ? "<c r=\"A1\"><v>" + std::to_string(r * c) + ".25</v></c>"
                    : "<c r=\"A1\" t=\"s\"><v>" + std::to_string((r + c) % 2000) + "</v></c>";
    rows += "</row>";
  }
  std::string book = test::xlsx_with({rows}, shared);
  for (auto _ : state) benchmark::DoNotOptimize(documents::extract_xlsx_text(book));
  // Counts the row and shared-string text built here, without whatever `xlsx_with` puts around it.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (rows.size() + shared.size())));
}
BENCHMARK(BM_ExcelText)->Arg(20000);

void BM_PowerPointText(benchmark::State& state) {
  std::vector<test::ZipMember> slides;
  std::size_t bytes = 0;
  for (int s = 0; s < state.range(0); ++s) {
    std::string xml = "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree>";
    for (int p = 0; p < 20; ++p)
      xml += "<p:sp><p:txBody><a:p><a:r><a:rPr lang=\"en-US\"/><a:t>Bullet " + std::to_string(p) +
             " on this slide</a:t></a:r></a:p></p:txBody></p:sp>";
    xml += "</p:spTree></p:cSld></p:sld>";
    // The size has to be taken before the next statement moves `xml` away.
    bytes += xml.size();
    // Slide names count from 1, so s = 0 becomes `slide1.xml`.
    slides.push_back({"ppt/slides/slide" + std::to_string(s + 1) + ".xml", std::move(xml)});
  }
  std::string deck = test::make_zip(slides);
  for (auto _ : state) benchmark::DoNotOptimize(documents::extract_pptx_text(deck));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PowerPointText)->Arg(300);

// The thirteen texts are matched to the fields of `JobLabels` by position, so their order must
// follow the declaration. The page benchmarks call this inside the timed loop, so building the
// labels is a small part of their time.
records::JobLabels labels() {
  return {"Role", "Company", "Responsibilities", "Qualifications", "Skills", "Experience", "Employment type",
          "Location type", "Benefits", "Education", "Salary", "Location", "Applicant location"};
}

// A page the size of a real posting page: navigation, scripts and markup around the posting.
std::string page(bool structured) {
  // The same list goes into the JSON string and into the visible page. It holds no quotes,
  // backslashes or line breaks, which is why it can be pasted into the JSON without escaping.
  std::string description;
  for (int i = 0; i < 30; ++i) description += "<li>Requirement " + std::to_string(i) + " with several words</li>";
  std::string html = "<!doctype html><html><head><title>Job</title>";
  for (int i = 0; i < 20; ++i) html += "<script>var tracking" + std::to_string(i) + " = {a: 1, b: [1,2,3]};</script>";
  // Only this block separates the two kinds of page. Without it the posting exists solely as the
  // heading and list inside `<main>`.
  if (structured)
    html += "<script type=\"application/ld+json\">{\"@type\":\"JobPosting\",\"title\":\"Engineer\",\"hiringOrganization\":"
            "{\"name\":\"Acme\"},\"description\":\"<p>About the role</p><ul>" + description +
            "</ul>\",\"baseSalary\":{\"currency\":\"EUR\",\"value\":{\"minValue\":50000,\"maxValue\":70000}}}</script>";
  html += "</head><body><nav>";
  for (int i = 0; i < 200; ++i) html += "<a href=\"/x\">Link " + std::to_string(i) + "</a>";
  html += "</nav><main><h1>Engineer</h1><ul>" + description + "</ul></main><footer>";
  for (int i = 0; i < 200; ++i) html += "<div class=\"f\"><span>Footer item</span></div>";
  return html + "</footer></body></html>";
}

void BM_JobPageStructured(benchmark::State& state) {
  std::string html = page(true);
  // Nothing is kept between iterations: each one parses the whole page from its text again.
  for (auto _ : state) benchmark::DoNotOptimize(documents::parse_job_page(html, labels()));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_JobPageStructured);

void BM_JobPageFallback(benchmark::State& state) {
  std::string html = page(false);
  for (auto _ : state) benchmark::DoNotOptimize(documents::parse_job_page(html, labels()));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_JobPageFallback);

void BM_JobPageLargest(benchmark::State& state) {
  std::string html = page(false);
  // Grows until page and filler together reach 2 MiB, so the result ends at that size or less than
  // one filler block above it.
  std::string padding;
  while (html.size() + padding.size() < 2 * 1024 * 1024) padding += "<div><p>Filler paragraph with words</p></div>";
  // The filler lands between the posting and the footer, as ordinary body text. `page` writes
  // `<footer>` in both forms; if that tag changed, `find` would return npos and `insert` would
  // throw.
  html.insert(html.find("<footer>"), padding);
  for (auto _ : state) benchmark::DoNotOptimize(documents::parse_job_page(html, labels()));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_JobPageLargest)->Unit(benchmark::kMillisecond);

void BM_VacancySection(benchmark::State& state) {
  // A heading line followed by 150 bullet lines, numbered 0 to 149. The question asked below names
  // requirement 42, so one line matches its number while all of them share the word "people".
  std::string description = "Requirements\n";
  for (int i = 0; i < 150; ++i) description += "- Requirement " + std::to_string(i) + " about systems and people.\n";
  // Prepared once before the loop, so the rows time only the building of the excerpt section from
  // a ready job.
  auto job = documents::build_prepared_job({"", description, std::nullopt});
  for (auto _ : state)
    benchmark::DoNotOptimize(documents::vacancy_excerpts_section(*job, records::ContextMode::interview,
                                                                 "Tell me about requirement 42 and people"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VacancySection);

}  // namespace
