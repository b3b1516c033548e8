// Writes the page's command contract (see app/page_contract.hpp) to the file named on the command
// line, leaving the file untouched when its text is the same, so that the page is not rebuilt for
// nothing.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/command_table.hpp"
#include "app/page_contract.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: tolvek_contract <output file>\n");
    return 2;
  }
  auto module = tolvek::app::page_contract_module(tolvek::app::page_command_entries());
  if (!module) {
    fmt::print(stderr, "tolvek_contract: {}\n", module.error());
    return 1;
  }
  const std::filesystem::path out(argv[1]);
  {
    std::ifstream in(out, std::ios::binary);
    std::stringstream current;
    current << in.rdbuf();
    if (in && current.str() == *module) return 0;
  }
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file << *module;
  file.close();
  if (!file) {
    fmt::print(stderr, "tolvek_contract: cannot write {}\n", out.string());
    return 1;
  }
  return 0;
}
