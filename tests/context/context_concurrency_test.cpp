// While one thread saves a project's copy into its preset again and again, readers of another
// project attached to that preset always see a context whose documents are all in place.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "context_fixture.hpp"

namespace tolvek::context::test {
namespace {

TEST_F(ContextTest, EffectiveContextIsNeverReadHalfChanged) {
  records::ContextPresetsState state;
  records::StoredContextPreset preset;
  preset.id = "preset-1";
  preset.name = "Shared";
  preset.created_at = preset.updated_at = "1";
  state.presets = {preset};
  ASSERT_TRUE(save_context_presets(root().files(), paths().presets_file, state));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(add_document_to_project(root(), "editor", "doc" + std::to_string(i) + ".txt",
                                        ValidatedDocument{std::string(1000 * (i + 1), 'x'), "text/plain", "txt",
                                                          1000u * (i + 1)}));
  }
  records::ProjectContext reader;
  reader.preset_id = "preset-1";
  ASSERT_TRUE(save_project_context(root(), "reader", reader));

  ContextPresetsStore store;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad{0};
  std::thread writer([&] {
    // The readers stop when the writer does, whatever happens to it.
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = true; }
    } done_at_exit{done};
    for (int round = 0; round < 30; ++round) {
      {
        auto storage = lock_context_storage();
        auto own = load_project_context(root(), "editor");
        if (!own) {
          ADD_FAILURE() << own.error();
          return;
        }
        own->preset_id = "preset-1";
        own->preset_modified = true;
        own->custom_instructions = "round " + std::to_string(round);
        if (auto saved = save_project_context(root(), "editor", *own); !saved) {
          ADD_FAILURE() << saved.error();
          return;
        }
      }
      auto lock = store.lock();
      if (auto saved = save_project_context_to_preset(root(), "editor"); !saved) {
        ADD_FAILURE() << saved.error();
        return;
      }
    }
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      while (!done) {
        // A reader of the documents holds the presets lock until it has read them: the folder it
        // resolved may be swapped for a new set as soon as the lock is released.
        auto lock = store.lock();
        auto effective = resolve_context_for_project(root(), "reader");
        if (!effective) {
          ++bad;
          continue;
        }
        ++reads;
        if (!collect_project_context_status(root().files(), effective->context.materials, effective->documents_dir).empty()) {
          ++bad;
        }
      }
    });
  }
  writer.join();
  for (auto& r : readers) r.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(names_in(paths().materials_dir), std::vector<std::string>{"preset-1"});
}

}  // namespace
}  // namespace tolvek::context::test
