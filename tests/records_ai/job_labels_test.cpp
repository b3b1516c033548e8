/*
 * Checks how the set of thirteen job labels is read from parsed JSON values, and how a link and
 * labels are taken together from a command payload. The accepted and refused inputs are built by
 * wrapping or cutting two shared fragments, one keyed and one positional, that describe the same
 * labels. Unlike a record with defaults, this one needs all its labels, though a label may be an
 * empty string.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "json/value_reader.hpp"
#include "records/job_labels.hpp"

namespace tolvek::records {
namespace {

// Filled by position, so the order here has to match both the field order of JobLabels and the
// strings in kArray. A swap would still compile, because the values are all strings.
const JobLabels kEnglish{"Role",     "Company",   "Responsibilities", "Qualifications", "Skills",
                         "Experience", "Employment type", "Work location", "Benefits", "Education",
                         "Salary",   "Location",  "Applicant location"};

// The outer braces are left off so that tests can put extra keys before or after. role must stay
// first: two tests cut the text at "company" to drop it. The search is case sensitive, so it finds
// the key and not the value "Company".
const std::string kObject =
    R"("role":"Role","company":"Company","responsibilities":"Responsibilities","qualifications":"Qualifications",)"
    R"("skills":"Skills","experienceRequirements":"Experience","employmentType":"Employment type",)"
    R"("jobLocationType":"Work location","jobBenefits":"Benefits","educationRequirements":"Education",)"
    R"("baseSalary":"Salary","jobLocation":"Location","applicantLocationRequirements":"Applicant location")";

const std::string kArray =
    R"("Role","Company","Responsibilities","Qualifications","Skills","Experience","Employment type",)"
    R"("Work location","Benefits","Education","Salary","Location","Applicant location")";

// The text must be well-formed JSON, so that an error returned from here comes from the label
// reader and not from the JSON parser.
Result<JobLabels> read(const std::string& text) { return job_labels_from_value(json::parse(text).value()); }

TEST(JobLabelsRecord, Accepted) {
  EXPECT_EQ(read("{" + kObject + "}").value(), kEnglish);
  EXPECT_EQ(read("[" + kArray + "]").value(), kEnglish);
  // Unknown keys are skipped whatever their value. "Role" holding a number neither fills role nor
  // causes a type error.
  EXPECT_EQ(read(R"({"title":{"x":[null]},"Role":1,)" + kObject + R"(,"extra":null})").value(), kEnglish);
  JobLabels padded = kEnglish;
  // Labels are kept byte for byte: outer spaces are not trimmed and non-ASCII letters pass
  // through.
  padded.role = "  Rôle ";
  EXPECT_EQ(read(R"({"role":"  Rôle ",)" + kObject.substr(kObject.find("\"company\"")) + "}").value(), padded);
  const std::string empty_labels =
      R"({"role":"","company":"","responsibilities":"","qualifications":"","skills":"","experienceRequirements":"",)"
      R"("employmentType":"","jobLocationType":"","jobBenefits":"","educationRequirements":"","baseSalary":"",)"
      R"("jobLocation":"","applicantLocationRequirements":""})";
  EXPECT_EQ(read(empty_labels).value(), JobLabels{});
}

TEST(JobLabelsRecord, Refused) {
  std::string without_role = kObject.substr(kObject.find("\"company\""));
  // Types are checked while entries are read and completeness afterwards. So
  // {"company":"C","skills":5} reports the integer although role is missing too, and ["a","b",3]
  // reports the integer and not a length of 3. When several labels are missing, the first in field
  // order is named. Cutting kArray at its last comma leaves 12 labels, and adding "x" gives 14,
  // one on either side of the required 13.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "missing field `role`"},
      {R"({"Role":"Role",)" + without_role + "}", "missing field `role`"},
      {R"({"role":"R","responsibilities":"","qualifications":""})", "missing field `company`"},
      {R"({"company":"C","skills":5})", "invalid type: integer `5`, expected a string"},
      {R"({"role":null})", "invalid type: null, expected a string"},
      {R"({"role":["R"]})", "invalid type: sequence, expected a string"},
      {R"({"role":{}})", "invalid type: map, expected a string"},
      {"[]", "invalid length 0, expected struct JobLabels with 13 elements"},
      {"[" + kArray.substr(0, kArray.rfind(',')) + "]", "invalid length 12, expected struct JobLabels with 13 elements"},
      {"[" + kArray + R"(,"x"])", "invalid length 14, expected fewer elements in array"},
      {R"(["a","b",3])", "invalid type: integer `3`, expected a string"},
      {R"("labels")", "invalid type: string \"labels\", expected struct JobLabels"},
      {"true", "invalid type: boolean `true`, expected struct JobLabels"},
      {"null", "invalid type: null, expected struct JobLabels"},
  };
  for (const auto& [text, error] : cases) {
    auto labels = read(text);
    ASSERT_FALSE(labels) << text;
    EXPECT_EQ(labels.error(), error) << text;
  }
}

TEST(JobLabelsRecord, CommandArguments) {
  auto call = [](const std::string& text) {
    auto args = json::parse(text).value();
    return job_import_command_args("job_import", json::CommandPayload::of(args));
  };
  // Labels may arrive in positional form inside a command as well, through the same reader as
  // above.
  auto args = call(R"({"link":"https://x.test/j","labels":[)" + kArray + "]}");
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->link, "https://x.test/j");
  EXPECT_EQ(args->labels, kEnglish);
  EXPECT_EQ(call(R"({"link":"l"})").error(),
            "invalid args `labels` for command `job_import`: command job_import missing required key labels");
  // Both arguments are wrong here and only link is reported, because it is read before labels. The
  // bytes payload below also fails on link for that reason.
  EXPECT_EQ(call(R"({"link":1,"labels":5})").error(),
            "invalid args `link` for command `job_import`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(call(R"({"link":"l","labels":5})").error(),
            "invalid args `labels` for command `job_import`: invalid type: integer `5`, expected struct JobLabels");
  EXPECT_EQ(job_import_command_args("job_import", json::CommandPayload::raw_bytes()).error(),
            "invalid args `link` for command `job_import`: command job_import expected a value for key link but the "
            "IPC call used a bytes payload");
}

}  // namespace
}  // namespace tolvek::records
