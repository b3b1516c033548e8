// The page's command contract: every registered command with its run kind, the declared ones with
// their types and error codes, and the faults that would make the module wrong refused.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/command_table.hpp"
#include "app/page_contract.hpp"
#include "desktop/command_contract.hpp"

namespace {

using namespace tolvek;
using desktop::CommandCall;
using desktop::RunKind;

struct Named {
  std::string title;
};
constexpr auto json_record(std::type_identity<Named>) {
  return json::record<Named>("Shared", json::required("title", &Named::title));
}
struct Other {
  double size = 0;
};
constexpr auto json_record(std::type_identity<Other>) {
  return json::record<Other>("Shared", json::required("size", &Other::size));
}

const auto nothing = [](CommandCall&, desktop::NoArgs) {};

TEST(PageContract, ListsEveryCommandWithItsRunKindAndTypesTheDeclaredOnes) {
  std::vector<desktop::CommandEntry> entries = {
      desktop::declare<desktop::NoArgs, Named>("b_declared", RunKind::async, nothing, {.errors = {"B_FAILED", "A_FAILED"}}),
      {"a_plain", RunKind::sync, [](CommandCall&) {}},
      desktop::declare<desktop::NoArgs, desktop::NoAnswer>("c_direct", RunKind::direct, nothing),
  };
  auto module = app::page_contract_module(entries);
  ASSERT_TRUE(module) << module.error();
  EXPECT_NE(module->find("export interface Shared {\n  title: string;\n}\n"), std::string::npos);
  EXPECT_NE(module->find("  b_declared: { args: void; answer: Shared; errors: \"A_FAILED\" | \"B_FAILED\" };\n"),
            std::string::npos);
  EXPECT_NE(module->find("  c_direct: { args: void; answer: null; errors: never };\n"), std::string::npos);
  EXPECT_EQ(module->find("a_plain: { args"), std::string::npos) << "an undeclared command has no types";
  EXPECT_NE(module->find("export const registeredCommands = {\n  a_plain: \"sync\",\n  b_declared: \"async\",\n"
                         "  c_direct: \"direct\",\n} as const;"),
            std::string::npos);
  EXPECT_NE(module->find("export type DeclaredErrorCode = \"A_FAILED\" | \"B_FAILED\";"), std::string::npos);
}

TEST(PageContract, RefusesTwoTypesOfOneNameAndANameRegisteredTwice) {
  auto clash = app::page_contract_module({
      desktop::declare<desktop::NoArgs, Named>("one", RunKind::sync, nothing),
      desktop::declare<desktop::NoArgs, Other>("two", RunKind::sync, nothing),
  });
  ASSERT_FALSE(clash);
  EXPECT_NE(clash.error().find("Shared"), std::string::npos);
  auto twice = app::page_contract_module({{"same", RunKind::sync, [](CommandCall&) {}},
                                          {"same", RunKind::async, [](CommandCall&) {}}});
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("same"), std::string::npos);
}

TEST(PageContract, TheProgramsCommandsMakeAModule) {
  auto module = app::page_contract_module(app::page_command_entries());
  ASSERT_TRUE(module) << module.error();
  EXPECT_NE(module->find("byok_save_api_key: { args: ByokSaveApiKeyArgs; answer: ByokSettingsView;"), std::string::npos);
  EXPECT_NE(module->find("open_answer_link: { args: OpenAnswerLinkArgs; answer: null;"), std::string::npos);
}

// The page tells an account change apart only where a command can answer one: a batch naming
// another account's session or project, an upload into another account's project; not an upload
// into a preset, which names no project, nor a discard, which passes over another account's.
TEST(PageContract, AccountChangedIsListedForTheCommandsThatCanAnswerIt) {
  auto module = app::page_contract_module(app::page_command_entries());
  ASSERT_TRUE(module) << module.error();
  const std::pair<const char*, bool> commands[] = {
      {"apply_sessions_mutations", true},
      {"project_context_add_material", true},
      {"context_preset_add_material", false},
      {"project_context_discard", false},
  };
  for (const auto& [name, listed] : commands) {
    const auto start = module->find("  " + std::string(name) + ": { args");
    ASSERT_NE(start, std::string::npos) << name;
    const std::string line = module->substr(start, module->find('\n', start) - start);
    EXPECT_EQ(line.find("\"ACCOUNT_CHANGED\"") != std::string::npos, listed) << line;
  }
}

}  // namespace
