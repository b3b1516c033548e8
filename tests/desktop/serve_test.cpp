// Serving pages: path fallbacks, MIME types, nonces and the policy header.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include "base/percent.hpp"
#include "desktop/fixture_assets.hpp"
#include "desktop/serve.hpp"

namespace {

using namespace tolvek::desktop;

// The count starts at 1000 and is shared by the tests that pass this function, so a nonce's value
// depends on which ran before. Expectations therefore compare nonces with each other and not with
// fixed numbers.
std::uint64_t counter_nonce() {
  static std::uint64_t next = 1000;
  return next++;
}

TEST(Serve, PathsFallBackToPagesAndFinallyToIndex) {
  const auto context = tolvek::test::fixture_context();
  // Each pair is a request path and the asset key that must answer it. A trailing or doubled slash
  // is dropped and "%20" becomes a space before the lookup, while letter case counts, so
  // "/ASSETS/..." ends at the index. "/%ff" decodes to a replacement character, names no asset,
  // and ends there too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/settings", "/index.html"},
      {"/vite.svg", "/index.html"},
      {"/images/a%20b.svg", "/images/a b.svg"},
      {"/assets//app-AbCd1234.js", "/assets/app-AbCd1234.js"},
      {"/ASSETS/app-AbCd1234.js", "/index.html"},
      {"/%ff", "/index.html"},
  };
  for (const auto& [path, key] : cases) {
    auto served = serve_app_request(context, path, counter_nonce);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->key, key) << path;
  }
  std::vector<std::string> tried;
  // The callback hears of each fallback as it is taken. The path's own key "/settings" is the
  // starting point and is not reported, so three of the four candidates arrive.
  auto served = serve_app_request(context, "/settings", counter_nonce,
                                  [&](std::string_view, std::string_view next) { tried.emplace_back(next); });
  EXPECT_EQ(tried, (std::vector<std::string>{"/settings.html", "/settings/index.html", "/index.html"}));
  EXPECT_EQ(candidate_keys("/about"),
            (std::vector<std::string>{"/about", "/about.html", "/about/index.html", "/index.html"}));
}

TEST(Serve, OnlyOurOriginIsServedAndItsBareFormIsTheIndex) {
  EXPECT_EQ(app_request_path("tolvek-app://localhost", ""), "/");
  EXPECT_EQ(app_request_path("tolvek-app://localhost/", "/"), "/");
  EXPECT_EQ(app_request_path("tolvek-app://localhost/about", "/about"), "/about");
  EXPECT_EQ(app_request_path("tolvek-app://localhost?x=1", ""), "/");
  // A plain prefix comparison would accept this address, since it begins with the whole origin.
  // The host has to end where "localhost" ends: at the end of the text, a slash or a question
  // mark.
  EXPECT_FALSE(app_request_path("tolvek-app://localhost.evil/", "/"));
  EXPECT_FALSE(app_request_path("tolvek-app://other/", "/"));
}

TEST(Serve, PercentDecodingReplacesInvalidUtf8) {
  using tolvek::base::percent_decode_lossy;
  EXPECT_EQ(percent_decode_lossy("a%20b"), "a b");
  EXPECT_EQ(percent_decode_lossy("%C3%A9"), "\xC3\xA9");
  // 0xFF can't occur in UTF-8, and 0xC3 below lacks its second byte. Each becomes U+FFFD, the
  // three bytes EF BF BD.
  EXPECT_EQ(percent_decode_lossy("%ff"), "\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode_lossy("%C3"), "\xEF\xBF\xBD");
  // An escape without two hex digits is kept as it was written.
  EXPECT_EQ(percent_decode_lossy("%zz%2"), "%zz%2");
}

TEST(Serve, MimeTypesFollowTheExtension) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/a-12345678.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/assets/a-12345678.css"), "text/css");
  EXPECT_EQ(mime_type_for("/assets/f.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/listen-demo/en.wav"), "audio/wav");
  EXPECT_EQ(mime_type_for("/images/n.md"), "text/markdown");
  EXPECT_EQ(mime_type_for("/x.unknown"), "application/octet-stream");
}

TEST(Serve, PagesGetFreshNoncesAndThePolicyHeader) {
  const auto context = tolvek::test::fixture_context();
  auto first = serve_app_request(context, "/", counter_nonce);
  auto second = serve_app_request(context, "/", counter_nonce);
  ASSERT_TRUE(first && second && first->csp && second->csp);
  EXPECT_EQ(first->body.find(style_nonce_placeholder), std::string::npos);

  // Two placeholders, two different nonces, the same ones in the page and in the header.
  auto nonces_in = [](const std::string& text, std::string_view before, char after) {
    // Collects the text between each "before" and the next "after". With nonce="1000" in the page,
    // the search stops at the n, start moves past the opening quote, and "1000" is taken.
    std::vector<std::string> out;
    for (std::size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
      const std::size_t start = at + before.size();
      out.push_back(text.substr(start, text.find(after, start) - start));
    }
    return out;
  };
  const auto page_nonces = nonces_in(first->body, "nonce=\"", '"');
  const auto header_nonces = nonces_in(*first->csp, "'nonce-", '\'');
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(page_nonces.size(), 2u);
  EXPECT_NE(page_nonces[0], page_nonces[1]);
  EXPECT_EQ(page_nonces, header_nonces);
  EXPECT_NE(nonces_in(second->body, "nonce=\"", '"'), page_nonces);

  // The expected header is built from a copy of the configured policy with two directives
  // replaced: scripts get the hashes of the page's own scripts, styles get the nonces read from
  // the page. Comparing whole texts also shows that the other directives pass through unchanged.
  tolvek::config::CspMap expected = context.config.security.csp;
  std::string scripts = "'self'";
  for (const auto& h : tolvek::config::page_csp_hashes(context.assets, "/index.html")) scripts += " " + std::string(h.source);
  expected["script-src"] = scripts;
  expected["style-src"] = fmt::format("'self' 'unsafe-inline' 'nonce-{}' 'nonce-{}'", page_nonces[0], page_nonces[1]);
  EXPECT_EQ(*first->csp, csp_text(expected));
  EXPECT_NE(first->csp->find("frame-ancestors 'none'"), std::string::npos);
}

TEST(Serve, OtherAssetsHaveNoPolicyAndPagesWithoutPlaceholdersGetNoNonce) {
  const auto context = tolvek::test::fixture_context();
  auto script = serve_app_request(context, "/assets/app-AbCd1234.js", counter_nonce);
  ASSERT_TRUE(script);
  EXPECT_FALSE(script->csp);
  EXPECT_EQ(script->body, "export const answer = 42;\n");
  auto about = serve_app_request(context, "/about", counter_nonce);
  ASSERT_TRUE(about && about->csp);
  EXPECT_EQ(about->csp->find("'nonce-"), std::string::npos);
  // With no placeholder in the page, the style directive stays without nonces, and as the last
  // directive it ends the header.
  EXPECT_TRUE(about->csp->ends_with("; style-src 'self' 'unsafe-inline'")) << *about->csp;
}

}  // namespace
