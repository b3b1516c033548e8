// Adds and removes documents until killed: round n adds a document to project "p" and to preset
// "preset-1" and removes the one held before, then makes a preset with project "p"'s document and
// deletes it again (named after the process, so that a preset a killed run left behind does not
// clash with the next run's). After each round it writes "n\n" to standard output.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "context/context.hpp"

namespace {

using namespace tolvek;

int failed(const std::string& error) {
  std::fprintf(stderr, "%s\n", error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: context_document_churn_loop <data dir>\n", stderr);
    return 2;
  }
  context::ContextRoot root;
  root.data_dir = argv[1];
  const auto paths = context::context_presets_paths(root);
  for (long n = 1; n <= 1'000'000; ++n) {
    const std::string content = fmt::format("round {}", n);
    const context::ValidatedDocument document{content, "text/plain", "txt", content.size()};
    // Every round ends with one document in each: a killed round may have left two.
    auto project = context::load_project_context(root, "p");
    if (!project) return failed(project.error());
    for (std::size_t i = 0; i + 1 < project->materials.size(); ++i) {
      auto removed = context::remove_document_from_project(root, "p", project->materials[i].id);
      if (!removed) return failed(removed.error());
    }
    auto added = context::add_document_to_project(root, "p", fmt::format("p{}.txt", n), document);
    if (!added) return failed(added.error());
    auto removed = context::remove_document_from_project(root, "p", added->materials.front().id);
    if (!removed) return failed(removed.error());
    auto preset = context::add_preset_material(root, paths, "preset-1", fmt::format("s{}.txt", n), document);
    if (!preset) return failed(preset.error());
    while (preset->materials.size() > 1) {
      preset = context::remove_preset_material(root, paths, "preset-1", preset->materials.front().id);
      if (!preset) return failed(preset.error());
    }
    auto own = context::load_project_context(root, "p");
    if (!own) return failed(own.error());
    const std::string name = fmt::format("Made {} {}", ::getpid(), n);
    auto made = context::insert_context_preset(root, paths, *own, *context::project_materials_dir(root, "p"), name);
    if (!made) return failed(made.error());
    for (const auto& summary : *made) {
      if (summary.name != name) continue;
      auto deleted = context::delete_context_preset(root, paths, summary.id);
      if (!deleted) return failed(deleted.error());
    }
    const std::string line = fmt::format("{}\n", n);
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  }
  return 0;
}
