// The documents commands through the real dispatcher, with a real App and its stores.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "support/command_call/command_call.hpp"
#include "config/app_config.hpp"
#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "documents/context_file_picker.hpp"
#include "documents/detail/job_fetch_seam.hpp"
#include "documents/documents_commands.hpp"
#include "support/fake_server/fake_server.hpp"
#include "support/process.hpp"

namespace tolvek::documents {
namespace {

using Answer = tolvek::test::CommandAnswer;

// Runs each command by name through the table, against an app that owns two-sided state: the test
// fills the picked-files store directly and the command reads it back through the app. Answers
// come back as raw text plus an ok flag, so the tests compare exact bytes.
class DocumentsCommands : public ::testing::Test {
 protected:
  // The members are built in declaration order, so picked exists before app and can be handed over
  // in the body. The fixture keeps its own shared pointer, which lets a test record files in the
  // very store the command uses.
  DocumentsCommands() : app(config::GeneratedContext{}, desktop::AppOptions{false, 2}), table(documents_commands()) {
    app.manage(picked);
  }
  // Seam settings live outside the fixture, so they are cleared here; otherwise one test's
  // loopback port would still apply in the next.
  ~DocumentsCommands() override { job_fetch_seam::reset(); }

  Answer call(const std::string& name, boost::json::value payload) {
    return tolvek::test::call_command(table, app, name, std::move(payload));
  }

  // Each value is its key plus " label", so role becomes "role label", the prefix expected in the
  // imported description.
  static boost::json::object labels() {
    boost::json::object labels;
    for (const char* key : {"role", "company", "responsibilities", "qualifications", "skills", "experienceRequirements",
                            "employmentType", "jobLocationType", "jobBenefits", "educationRequirements", "baseSalary",
                            "jobLocation", "applicantLocationRequirements"})
      labels[key] = std::string(key) + " label";
    return labels;
  }

  std::shared_ptr<PickedFiles> picked = std::make_shared<PickedFiles>();
  desktop::App app;
  desktop::CommandTable table;
};

TEST_F(DocumentsCommands, JobImportAnswersTheDescriptionAndTheAddressRead) {
  test::FakeServer server;
  job_fetch_seam::Settings settings;
  // Lets the import reach the fake server, whose loopback address is otherwise refused.
  settings.loopback_port = server.port();
  job_fetch_seam::set(settings);
  std::string description(120, 'd');
  server.add_answer("GET", "/job",
                    test::text_answer(200, "text/html",
                                      "<script type='application/ld+json'>{\"@type\":\"JobPosting\",\"title\":\"T\","
                                      "\"description\":\"" + description + "\"}</script>"));
  std::string link = server.url("/job");
  auto answer = call("job_import", boost::json::object{{"link", link}, {"labels", labels()}});
  ASSERT_TRUE(answer.ok) << answer.json;
  // The title line, a blank line and the description are joined; inside the JSON the two newlines
  // appear escaped.
  EXPECT_EQ(answer.json, "{\"description\":\"role label: T\\n\\n" + description + "\",\"resolvedUrl\":\"" + link + "\"}");

  auto refused = call("job_import", boost::json::object{{"link", "http://10.1.2.3/job"}, {"labels", labels()}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, "\"JOB_INVALID_URL\"");
  auto bad_args = call("job_import", boost::json::object{{"link", link}});
  EXPECT_FALSE(bad_args.ok);
  EXPECT_NE(bad_args.json.find("labels"), std::string::npos) << bad_args.json;
}

TEST_F(DocumentsCommands, ContextFileReadGivesThePickedBytesOnce) {
  auto dir = std::filesystem::path(test::env_or("HOME", "/tmp")) / "read-command";
  std::filesystem::create_directories(dir);
  // The explicit length 3 keeps the zero byte, which would otherwise end the string. The temporary
  // stream is destroyed at the end of the statement, so the file is closed before it is recorded.
  std::ofstream(dir / "a.bin", std::ios::binary) << std::string("A\0\xff", 3);
  auto files = record_picked_files(*picked, {(dir / "a.bin").string()});
  ASSERT_TRUE(files) << files.error();
  auto answer = call("context_file_read", boost::json::object{{"id", (*files)[0].id}});
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, std::string("A\0\xff", 3));  // the file's own bytes, not JSON
  // The first read used up the id, so the same id now fails although the file is still on disk.
  auto again = call("context_file_read", boost::json::object{{"id", (*files)[0].id}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.json, "\"The picked file is no longer available\"");
  auto missing_id = call("context_file_read", boost::json::object{});
  EXPECT_FALSE(missing_id.ok);
}

TEST(ContextPicker, DialogOptions) {
  auto options = context_picker_dialog_options({"pdf", "docx"});
  EXPECT_TRUE(options.multiple);
  EXPECT_FALSE(options.save);
  EXPECT_EQ(options.title, "Tolvek: choose documents");
  EXPECT_FALSE(options.directory.has_value());
  ASSERT_EQ(options.filters.size(), 1u);
  EXPECT_EQ(options.filters[0].name, "Documents");
  // Each letter becomes a pair of both cases, so "pdf" gives a pattern that also matches "PDF" and
  // "Pdf".
  EXPECT_EQ(options.filters[0].patterns, (std::vector<std::string>{"*.[pP][dD][fF]", "*.[dD][oO][cC][xX]"}));
}

}  // namespace
}  // namespace tolvek::documents
