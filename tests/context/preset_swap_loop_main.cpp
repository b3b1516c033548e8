// Replaces the documents of preset "preset-1" in a loop until killed: round n copies the documents
// of project "a" (odd n) or "b" (even n) into the preset with the instructions "round <n>". After
// each successful replacement it writes "n\n" to standard output.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "context/context.hpp"

int main(int argc, char** argv) {
  using namespace tolvek;
  if (argc != 2) {
    std::fputs("usage: context_preset_swap_loop <data dir>\n", stderr);
    return 2;
  }
  context::ContextRoot root;
  root.data_dir = argv[1];
  const auto paths = context::context_presets_paths(root);
  for (long n = 1; n <= 1'000'000; ++n) {
    const std::string project = n % 2 == 1 ? "a" : "b";
    auto own = context::load_project_context(root, project);
    if (!own) {
      std::fprintf(stderr, "%s\n", own.error().c_str());
      return 1;
    }
    own->custom_instructions = fmt::format("round {}", n);
    auto updated = context::update_preset_from_context(root, paths, "preset-1", *own,
                                                       *context::project_materials_dir(root, project));
    if (!updated) {
      std::fprintf(stderr, "%s\n", updated.error().c_str());
      return 1;
    }
    const std::string line = fmt::format("{}\n", n);
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  }
  return 0;
}
