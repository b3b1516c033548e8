// The installation identity: made once and kept across starts, read from any usual UUID form
// without rewriting the file, and a damaged file reported at set-up and left exactly as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "diagnostics/diagnostics_start.hpp"
#include "diagnostics/identity.hpp"
#include "diagnostics/report_client.hpp"
#include "diagnostics/report_hooks.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::diagnostics {
namespace {

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(InstallationIdentity, ANewIdentityIsWrittenOnceAndKeptAcrossStarts) {
  tolvek::test::TempDir temp("identity");
  // The data folder does not exist yet: it is made, with its parents.
  const std::filesystem::path dir = temp / "data" / "app.tolvek.desktop";
  auto first = establish_installation_identity(dir);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *first;
  EXPECT_EQ(file_text(dir / kInstallationIdFile), *first);  // exactly 36 bytes, no line break
  auto again = establish_installation_identity(dir);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  // Nothing else is left in the folder (no temporary file).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

TEST(InstallationIdentity, AnyUsualFormIsReadAndTheFileIsNotRewritten) {
  tolvek::test::TempDir temp("identity");
  const std::string canonical = "6f1c2a9e-3b4d-4e5f-8a6b-7c8d9e0f1a2b";
  for (const std::string& text : {
           std::string("6F1C2A9E-3B4D-4E5F-8A6B-7C8D9E0F1A2B"),
           std::string("6f1c2a9e3b4d4e5f8a6b7c8d9e0f1a2b"),
           std::string("{6f1c2a9e-3b4d-4e5f-8a6b-7c8d9e0f1a2b}"),
           std::string("urn:uuid:6f1c2a9e-3b4d-4e5f-8a6b-7c8d9e0f1a2b"),
           std::string("  6f1c2a9e-3b4d-4e5f-8a6b-7c8d9e0f1a2b \r\n"),
       }) {
    write_text(temp / kInstallationIdFile, text);
    auto identity = establish_installation_identity(temp.path());
    ASSERT_TRUE(identity) << text << ": " << identity.error();
    EXPECT_EQ(*identity, canonical) << text;
    EXPECT_EQ(file_text(temp / kInstallationIdFile), text);
  }
}

class IdentitySetUp : public testing::Test {
 protected:
  void SetUp() override { bind_report_client({.release = "tolvek@0.3.17", .environment = "production"}); }
  void TearDown() override { unbind_report_client(); }
};

TEST_F(IdentitySetUp, ADamagedFileIsReportedAndLeftAsItWas) {
  tolvek::test::TempDir temp("identity");
  struct Case {
    std::string text;
    std::string message_start;
  } cases[] = {
      {"", "UUID parsing failed"},
      {"not an identity", "UUID parsing failed"},
      {"6f1c2a9e-3b4d-4e5f-8a6b-7c8d9e0f1a2\xff", "invalid utf-8"},
  };
  for (const Case& c : cases) {
    write_text(temp / kInstallationIdFile, c.text);
    EXPECT_FALSE(establish_installation_identity(temp.path()));
    set_up_installation_identity([&]() -> Result<std::filesystem::path> { return temp.path(); });
    auto reports = take_queued_reports();
    ASSERT_EQ(reports.size(), 1u) << c.text;
    EXPECT_EQ(reports[0].tags.front(), (std::pair<std::string, std::string>{"operation", "diagnostics_identity"}));
    EXPECT_EQ(reports[0].message.rfind(c.message_start, 0), 0u) << reports[0].message;
    EXPECT_TRUE(reports[0].contexts.at("operation").as_object().empty());
    EXPECT_FALSE(reports[0].user_id);
    EXPECT_EQ(file_text(temp / kInstallationIdFile), c.text);
    EXPECT_FALSE(installation_identity());
  }
  // A data folder that cannot be made is reported the same way.
  write_text(temp / "plain-file", "x");
  set_up_installation_identity([&]() -> Result<std::filesystem::path> { return temp / "plain-file" / "data"; });
  EXPECT_EQ(take_queued_reports().size(), 1u);
  EXPECT_FALSE(installation_identity());
}

TEST_F(IdentitySetUp, AnEstablishedIdentityIsTheUserOfLaterReports) {
  tolvek::test::TempDir temp("identity");
  set_up_installation_identity([&]() -> Result<std::filesystem::path> { return temp.path(); });
  const auto identity = installation_identity();
  ASSERT_TRUE(identity);
  EXPECT_EQ(*identity, file_text(temp / kInstallationIdFile));
  diagnostics_scope_tags("0.3.17");
  capture_report_message({{{"operation", "x"}}, {}, {}}, ReportLevel::error, "m");
  auto reports = take_queued_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].user_id, identity);
  EXPECT_EQ(reports[0].tags, (std::vector<std::pair<std::string, std::string>>{
                                 {"app.arch", "x86_64"}, {"app.os", "linux"}, {"operation", "x"}}));
  const auto& runtime = reports[0].contexts.at("runtime").as_object();
  EXPECT_TRUE(runtime.at("logicalCpus").is_uint64());
  EXPECT_EQ(runtime.at("version"), "0.3.17");
}

}  // namespace
}  // namespace tolvek::diagnostics
