/*
 * Runs a separate probe program and checks what it writes to standard error, so the text is seen
 * as a user of the process would see it. The first argument picks what the probe does and the rest
 * are its input. Each run gets its own HOME and USERPROFILE, because the home folder used for
 * scrubbing comes from the environment. In the report case the probe also prints the report as
 * JSON on standard output, which is compared with the printed line.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/paths.hpp"
#include "support/process.hpp"

namespace tolvek::diagnostics {
namespace {

namespace json = boost::json;

// The probe is a separate program in the build tree and must be built before these tests run.
std::string probe() { return test::build_dir() + "/tests/diagnostics/diagnostics_probe"; }

// Runs the probe with HOME (and USERPROFILE) as given; an empty value unsets the variable.
test::ProcessResult run_probe(const std::string& home, const std::string& profile, std::vector<std::string> args) {
  // Both variables are removed first, so the values of the machine running the tests cannot leak
  // in. The assignments have to precede the probe's path, since env takes the first word that is
  // not an assignment as the command.
  std::vector<std::string> argv{"env", "-u", "HOME", "-u", "USERPROFILE"};
  if (!home.empty()) argv.push_back("HOME=" + home);
  if (!profile.empty()) argv.push_back("USERPROFILE=" + profile);
  argv.push_back(probe());
  argv.insert(argv.end(), args.begin(), args.end());
  return test::run_process(argv);
}

// Each argument after "format" yields one line. "/home/alice2/x" becomes "~/x" and not "~2/x": the
// home folder matches only as a whole path component, and the rule for user folders then covers
// the other user.
TEST(StandardErrorLine, SecretsAndHomePathsArePrintedAsPlaceholders) {
  const auto result = run_probe("/home/alice", "", {
      "format",
      "token refresh failed with Authorization: Bearer abc.def-1",
      "GET https://auth.example/cb?access_token=xyz&page=2",
      "provider said sk-proj-AbC123 is invalid",
      "backend key sb_secret_Zx9 refused",
      "session eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln expired",
      "cannot open /home/alice/Documents/cv.pdf",
      "cannot open /home/alice2/x",
      "cannot open /home/bob/notes",
  });
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Could not finish: token refresh failed with Authorization: [Filtered]\n"
            "Could not finish: GET https://auth.example/cb?access_token=[Filtered]&page=2\n"
            "Could not finish: provider said [Filtered] is invalid\n"
            "Could not finish: backend key [Filtered] refused\n"
            "Could not finish: session [Filtered] expired\n"
            "Could not finish: cannot open ~/Documents/[Filtered]\n"
            "Could not finish: cannot open ~/x\n"
            "Could not finish: cannot open ~/notes\n");
}

TEST(StandardErrorLine, StaticMessagesAreCopiedUnchangedButScrubbed) {
  const auto result = run_probe("/home/alice", "", {"static"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The braces come out as written, so a message without arguments is not read as a format string,
  // yet it is still scrubbed.
  EXPECT_EQ(result.err, "Reading {config} failed\nRetrying with Authorization: [Filtered]\n");
}

TEST(StandardErrorLine, ProfileIsUsedWhenHomeIsUnset) {
  const auto result = run_probe("", "C:\\Users\\alice", {"format", "open C:\\Users\\alice\\Documents\\cv.pdf failed"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The profile folder turns into "~" first, and the file name under Documents is then filtered up
  // to the next space, so " failed" survives.
  EXPECT_EQ(result.err, "Could not finish: open ~\\Documents\\[Filtered] failed\n");
}

TEST(StandardErrorLine, ShortHomeIsNoPrefix) {
  // "/ab" is too short to be a prefix; the user-path rule still covers /home/... paths.
  const auto result = run_probe("/ab/", "", {"format", "/ab/c and /home/zed/x"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "Could not finish: /ab/c and ~/x\n");
}

TEST(StandardErrorLine, MissingOrClosedStandardErrorIsHarmless) {
  // With -c, sh takes the next argument as $0, which is the probe's path here. "2>&-" closes
  // standard error before the probe starts, and the shell prints the exit code on standard output,
  // where the test can still read it.
  const auto closed = test::run_process({"sh", "-c", "\"$0\" format x 2>&-; echo \"rc=$?\"", probe()});
  EXPECT_EQ(closed.out, "rc=0\n");
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process; exit
  // code 0 and "alive" show that the probe ran on.
  const auto pipe = run_probe("/home/alice", "", {"closed-pipe"});
  EXPECT_EQ(pipe.exit_code, 0);
  EXPECT_EQ(pipe.out, "alive\n");
}

TEST(StandardErrorLine, ANoteIsOneScrubbedLineWithoutAReport) {
  const auto result = run_probe("/home/alice", "", {"note", "the unreadable file as /home/alice/.local/share/x.json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "Kept the unreadable file as ~/.local/share/x.json\n");
  EXPECT_EQ(result.out, "0\n");
}

TEST(StandardErrorLine, TheReportCarriesTheScrubbedMessageAndTheCallSite) {
  const auto result = run_probe("/home/alice", "", {"report", "see /home/alice/Desktop/plan.txt?code=77"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The file name and its query go together as one placeholder, because the name is filtered up to
  // the next white space.
  EXPECT_EQ(result.err, "Could not finish: see ~/Desktop/[Filtered]\n");
  const json::value report = json::parse(result.out);
  EXPECT_EQ(report.at("message").at("formatted"), "Could not finish: see ~/Desktop/[Filtered]");
  EXPECT_EQ(report.at("level"), "error");
  EXPECT_EQ(report.at("tags"), (json::object{{"operation", "native_callback"}}));
  EXPECT_EQ(report.at("fingerprint"), (json::array{"{{ default }}", "native_callback"}));
  const json::object& site = report.at("contexts").at("operation").as_object();
  ASSERT_EQ(site.size(), 2u);
  // The build maps the source root away, so the file is relative (to the source root or, for Ninja's
  // relative command lines, to the build tree).
  const std::string file(site.at("file").as_string());
  EXPECT_THAT(file, testing::EndsWith("tests/diagnostics/diagnostics_probe.cpp"));
  EXPECT_NE(file.front(), '/');
  EXPECT_GT(site.at("line").to_number<std::uint64_t>(), 0u);
  // Searches the whole serialized report, so the user name may not appear in a field that the
  // checks above do not look at.
  EXPECT_EQ(result.out.find("alice"), std::string::npos);
}

}  // namespace
}  // namespace tolvek::diagnostics
