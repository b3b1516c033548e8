/*
 * Checks, mostly by tables, which addresses and links a job import accepts and how a page's bytes
 * become UTF-8 text. A link passes two stages: JobUrl::parse_link turns text into a URL or gives
 * nothing, and validate_job_url then judges the parsed result, so a link can be turned down at
 * either one. Page decoding also has two parts, reading a charset label from the content type and
 * mapping it to an encoding, which sniff_html_charset combines with what the body itself says. The
 * tests share no state and need no server.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <string>
#include <vector>

#include "documents/detail/charset.hpp"
#include "documents/detail/job_address.hpp"

namespace tolvek::documents {
namespace {

// Many rows sit on either side of a block's edge, so a wrong prefix length flips at least one of
// them.
TEST(PublicAddress, Table) {
  struct Case {
    const char* address;
    bool is_public;
  };
  std::vector<Case> cases{
      {"0.1.2.3", false},          {"10.0.0.1", false},        {"100.63.255.255", true},
      {"100.64.0.1", false},       {"100.127.255.255", false}, {"100.128.0.0", true},
      {"127.0.0.1", false},        {"127.255.0.9", false},     {"169.254.169.254", false},
      {"169.253.1.1", true},       {"172.15.0.1", true},       {"172.16.0.1", false},
      {"172.31.255.255", false},   {"172.32.0.1", true},       {"192.0.0.9", false},
      {"192.0.0.10", false},       {"192.0.1.1", true},        {"192.0.2.1", false},
      {"192.168.1.10", false},     {"198.17.0.1", true},       {"198.18.0.1", false},
      {"198.19.255.1", false},     {"198.51.100.7", false},    {"203.0.113.5", false},
      {"203.0.114.5", true},       {"223.255.255.255", true},  {"224.0.0.1", false},
      {"255.255.255.255", false},  {"8.8.8.8", true},          {"93.184.216.34", true},
      {"::", false},               {"::1", false},             {"::ffff:8.8.8.8", false},
      {"::ffff:127.0.0.1", false}, {"::8.8.8.8", false},       {"fc00::1", false},
      {"fd12:3456::1", false},     {"fe80::1", false},         {"ff02::1", false},
      {"2002:c000:204::1", false}, {"2001:0:1::1", false},     {"2001:1ff::1", false},
      {"2001:200::1", true},       {"2001:db8::1", false},     {"3fff:fff::1", false},
      {"3fff:1000::1", true},      {"2606:4700::1111", true},  {"64:ff9b::808:808", true},
      {"64:ff9b::a00:1", false},   {"64:ff9b:1::808:808", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_public_address(boost::asio::ip::make_address(c.address)), c.is_public) << c.address;
}

TEST(JobLinks, ValidationRules) {
  struct Case {
    std::string link;
    bool valid;
  };
  // Ports 80 and 443 are accepted with either scheme, so http on 443 is valid, while 8080 is not.
  // A password with an empty user name still counts as credentials. Address literals follow the
  // same public rule as the table above.
  std::vector<Case> cases{
      {"https://jobs.example/p/1", true},
      {"http://jobs.example:443/", true},
      {"https://jobs.example:80/", true},
      {"https://jobs.example:443/", true},
      {"jobs.example/p/1", false},
      {"ftp://jobs.example/", false},
      {"file:///etc/passwd", false},
      {"https://user@jobs.example/", false},
      {"https://user:pw@jobs.example/", false},
      {"https://:pw@jobs.example/", false},
      {"https://jobs.example:8080/", false},
      {"http://127.0.0.1/", false},
      {"http://[::1]/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://169.254.169.254/latest/meta-data", false},
      {"http://8.8.8.8/", true},
      {"http://[2606:4700::1111]/", true},
      {"http://[64:ff9b::808:808]/", true},
      {"http://[64:ff9b::a00:1]/", false},
  };
  for (const auto& c : cases) {
    auto url = JobUrl::parse_link(c.link);
    // A link that does not parse counts as invalid as well; the table does not tell the two stages
    // apart.
    bool valid = url && validate_job_url(*url).has_value();
    EXPECT_EQ(valid, c.valid) << c.link;
    // Links that parse but fail validation must carry this exact error code; those that did not
    // parse have no URL to validate.
    if (url && !c.valid) {
      auto outcome = validate_job_url(*url);
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), "JOB_INVALID_URL");
    }
  }
}

TEST(JobLinks, TrimmingFragmentsAndRedirectTargets) {
  auto url = JobUrl::parse_link(" \t https://Jobs.Example:443/a/b?x=1#part \n");
  ASSERT_TRUE(url);
  // Blanks around the link are trimmed, the host is lowercased, and the fragment and the scheme's
  // default port are dropped.
  EXPECT_EQ(url->text(), "https://jobs.example/a/b?x=1");
  // port() gives the port in effect, while explicit_port() is empty because 443 is the default for
  // https.
  EXPECT_EQ(url->port(), 443);
  EXPECT_EQ(url->explicit_port(), std::nullopt);
  EXPECT_EQ(url->resolve("/c")->text(), "https://jobs.example/c");
  // The base directory is /a/, so "../c" leads to /c. Unlike parse_link, resolve keeps the
  // fragment.
  EXPECT_EQ(url->resolve("../c#frag")->text(), "https://jobs.example/c#frag");
  // An empty reference means the base itself, query included, so a redirect with an empty target
  // points back at the same page.
  EXPECT_EQ(url->resolve("")->text(), "https://jobs.example/a/b?x=1");
  // Resolving does not judge the port; refusing 22 is left to validation.
  EXPECT_EQ(url->resolve("http://other.example:22/")->port(), 22);
  // host() leaves out the brackets that an IPv6 literal has in a URL.
  EXPECT_EQ(JobUrl::parse_link("http://[::1]:443/")->host(), "::1");
  // The host is lowercased and then converted to its ASCII form, and text() uses that form as
  // well.
  auto international = JobUrl::parse_link("https://B\u00fccher.example/k");
  ASSERT_TRUE(international);
  EXPECT_EQ(international->host(), "xn--bcher-kva.example");
  EXPECT_EQ(international->text(), "https://xn--bcher-kva.example/k");
}

TEST(Charsets, ContentTypeParameter) {
  using charset::charset_from_content_type;
  EXPECT_EQ(charset_from_content_type("text/html; charset=ISO-8859-1"), "ISO-8859-1");
  EXPECT_EQ(charset_from_content_type("text/html; Charset = \"utf-8\"; x"), "utf-8");
  // Single quotes work like double ones, and what follows the closing quote is ignored.
  EXPECT_EQ(charset_from_content_type("text/html;charset='koi8-r'>"), "koi8-r");
  EXPECT_EQ(charset_from_content_type("text/html; charset="), std::nullopt);
  EXPECT_EQ(charset_from_content_type("text/html; charset utf-8"), std::nullopt);
  EXPECT_EQ(charset_from_content_type("text/html"), std::nullopt);
  // Labels are trimmed and matched without regard to case. As in the web's encoding standard,
  // latin1 stands for windows-1252 and plain utf-16 for the little-endian form.
  EXPECT_EQ(charset::encoding_for_label("  LATIN1 "), "windows-1252");
  EXPECT_EQ(charset::encoding_for_label("utf-16"), "UTF-16LE");
  EXPECT_EQ(charset::encoding_for_label("no-such-label"), std::nullopt);
}

// The order is byte order mark, then a known header label, then a meta tag near the start, then
// UTF-8. The result keeps the meta tag's own text; only the bytes are converted.
TEST(Charsets, SniffingOrderAndDecoding) {
  using charset::sniff_html_charset;
  struct Case {
    const char* name;
    std::string body;
    std::string content_type;
    std::string expected;
  };
  // Six characters plus 1030 blanks put the tag at offset 1036, past the 1024 bytes that are
  // searched. The body is then read as UTF-8, where a lone 0xCF is malformed and becomes U+FFFD
  // instead of П.
  std::string meta_late = "<html>" + std::string(1030, ' ') + "<meta charset=\"windows-1251\">\xcf";
  // The UTF-16 bodies need an explicit length because they contain zero bytes. In the malformed
  // case the literal is split so that the b is not taken as another hex digit. For x-user-defined,
  // byte 0x80 maps to U+F780, which is EF 9E 80 in UTF-8.
  std::vector<Case> cases{
      {"latin1 is windows-1252", "caf\xe9 \x80", "text/html; charset=ISO-8859-1", "café €"},
      {"quoted header value", "\xe9", "text/html; charset=\"windows-1250\"", "é"},
      {"unknown label falls back to the prescan", "<meta charset=koi8-r>\xf0", "text/html; charset=bogus", "<meta charset=koi8-r>П"},
      {"utf-16 in a meta tag means UTF-8", "<meta charset=\"utf-16\">h\xc3\xa9", "text/html", "<meta charset=\"utf-16\">hé"},
      {"http-equiv meta", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">\xcf",
       "text/html", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">П"},
      {"meta after 1024 bytes is not seen", meta_late, "text/html",
       "<html>" + std::string(1030, ' ') + "<meta charset=\"windows-1251\">\xef\xbf\xbd"},
      {"UTF-8 BOM wins over the header", "\xEF\xBB\xBFh\xc3\xa9", "text/html; charset=windows-1252", "hé"},
      {"UTF-16LE BOM", std::string("\xFF\xFEh\0i\0", 6), "text/html", "hi"},
      {"UTF-16BE BOM", std::string("\xFE\xFF\0h\0i", 6), "text/html", "hi"},
      {"replacement encoding is UTF-8", "h\xc3\xa9", "text/html; charset=iso-2022-kr", "hé"},
      {"malformed UTF-8", "a\xff" "b", "text/html", "a\xef\xbf\xbd" "b"},
      {"shift_jis", "\x82\xa0", "text/html; charset=shift_jis", "あ"},
      {"x-user-defined from the header", "\x80", "text/html; charset=x-user-defined", "\xef\x9e\x80"},
      {"empty body", "", "text/html", ""},
      {"iso-8859-16", "\xa4\xaa\xe9", "text/html; charset=iso-8859-16", "€Șé"},
      {"koi8-u", "\xa4", "text/html; charset=koi8-u", "є"},
      {"gbk", "\xc4\xe3", "text/html; charset=gb2312", "你"},
      {"big5", "\xa4\xa4", "text/html; charset=big5", "中"},
      {"euc-kr", "\xb0\xa1", "text/html; charset=euc-kr", "가"},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_html_charset(c.body, c.content_type), c.expected) << c.name;
}

}  // namespace
}  // namespace tolvek::documents
