// Project documents and the one write path of local document storage: limits, destinations, the
// 1 GiB total, symbolic links and "../" names that must never reach outside the data directory.
#include <gtest/gtest.h>

#include "base/fs_faulty.hpp"
#include "context_fixture.hpp"

namespace tolvek::context::test {
namespace {

// The fixture works in the data directory of ContextTest. Paths are built by hand here, not asked
// from the code under test, so a change of the storage layout shows up as a failure.
class LocalDocuments : public ContextTest {
 protected:
  stdfs::path project_dir(const std::string& id = "abc") const { return data() / "project-materials" / id; }
  stdfs::path preset_root() const { return data() / "context-preset-materials"; }

  // Content and size are independent on purpose: the project limit counts the declared size, so a
  // test can claim 20,000,000 bytes while storing four.
  ValidatedDocument doc(std::string content, std::uint64_t size, std::string ext = "txt") const {
    return ValidatedDocument{std::move(content), "text/plain", std::move(ext), size};
  }
  // A file of the given length that takes no disk space.
  void sparse(const stdfs::path& path, std::uintmax_t size) const {
    // The file must exist before resize_file can extend it; the added length reads as zeros.
    write_file(path, "");
    stdfs::resize_file(path, size);
  }
};

// The limits are reached step by step on one context, so the calls depend on their order: each
// accepted document uses up part of the count and of the 25 MiB for those after it.
TEST_F(LocalDocuments, AddingChecksCountNameAndTotalInThatOrder) {
  records::ProjectContext context;
  auto first = add_project_material(root(), context, project_dir(), "  Report.docx  ", doc("text", 20'000'000));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->file_name, "Report.docx");
  EXPECT_TRUE(first->id.starts_with("material-"));
  ASSERT_TRUE(first->local_file_name());
  // The stored name is built from the generated id and the validated extension. The user's
  // "Report.docx" survives only as the display name, so it cannot influence the path.
  EXPECT_EQ(*first->local_file_name(), first->id + ".txt");
  EXPECT_EQ(read_file(project_dir() / std::string(*first->local_file_name())), "text");
  ASSERT_EQ(context.materials.size(), 1u);

  // Names are trimmed before the check, so one made of spaces counts as missing.
  EXPECT_EQ(add_project_material(root(), context, project_dir(), "   ", doc("x", 1)).error(), errors::kDocumentNeedsName);
  // 25 MiB is 26,214,400 bytes. With 20,000,000 taken, 6,214,400 are left, so this document is one
  // byte too large. The refusal must leave the context unchanged, or the exact fit that follows
  // would fail.
  EXPECT_EQ(add_project_material(root(), context, project_dir(), "b.txt", doc("x", 6'214'401)).error(),
            errors::kProjectDocumentsTooLarge);
  ASSERT_TRUE(add_project_material(root(), context, project_dir(), "b.txt", doc("x", 6'214'400)));  // exactly 25 MiB
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(add_project_material(root(), context, project_dir(), "c.txt", doc("x", 0)));
  // The sixth is refused before its name or size are looked at.
  EXPECT_EQ(add_project_material(root(), context, project_dir(), "", doc("x", 999'999'999)).error(),
            errors::kTooManyProjectDocuments);
  // Five files for five accepted documents: the three refused calls left nothing on disk.
  EXPECT_EQ(names_in(project_dir()).size(), 5u);
}

TEST_F(LocalDocuments, RemovingSavesAndDeletesOnlyItsOwnFile) {
  records::ProjectContext context;
  auto m = add_project_material(root(), context, project_dir(), "a.txt", doc("a", 1));
  ASSERT_TRUE(m);
  // An unknown id is not an error. The context is still saved, which is why abc.json exists
  // afterwards, but it is not marked as modified because nothing was removed.
  ASSERT_TRUE(remove_project_material(root(), context, "no-such-id", project_dir(), "abc"));
  EXPECT_EQ(context.materials.size(), 1u);
  EXPECT_FALSE(context.preset_modified);
  EXPECT_TRUE(stdfs::exists(data() / "project-context" / "abc.json"));

  // A real removal updates three things: the list in memory, the modified flag and the file on
  // disk.
  ASSERT_TRUE(remove_project_material(root(), context, m->id, project_dir(), "abc"));
  EXPECT_TRUE(context.materials.empty());
  EXPECT_TRUE(context.preset_modified);
  EXPECT_TRUE(names_in(project_dir()).empty());
  // Its file already gone: still fine.
  context.materials.push_back(*m);
  EXPECT_TRUE(remove_project_material(root(), context, m->id, project_dir(), "abc"));
}

TEST_F(LocalDocuments, StoredNamesThatLeaveTheirDirectoryAreNeverUsed) {
  // A hand-edited context whose document names point elsewhere.
  const std::string rel_secret = stdfs::relative(outside() / "secret.txt", project_dir()).string();
  write_file(data() / "project-context" / "abc.json",
             R"({"materials":[{"id":"m1","fileName":"a","mimeType":"text/plain","localFileName":")" + rel_secret +
                 R"(","sizeBytes":1},{"id":"m2","fileName":"b","mimeType":"text/plain","localFileName":"notes.txt","sizeBytes":1}]})");
  write_file(project_dir() / "notes.txt", "not of our making");
  auto context = load_project_context(root(), "abc");
  ASSERT_TRUE(context) << context.error();
  ASSERT_EQ(context->materials.size(), 2u);
  // Loading keeps both entries; the guard sits in stored_document_path, which gives no path for
  // them. Code that needs a document's file should go through it instead of joining the name
  // itself.
  for (const auto& m : context->materials) EXPECT_FALSE(stored_document_path(project_dir(), m)) << m.id;

  // Both count as missing and neither removal touches a file.
  auto missing = collect_project_context_status(root().files(), context->materials, project_dir());
  // notes.txt does exist on disk, yet it is reported missing, because a name of the wrong form is
  // not looked up.
  EXPECT_EQ(missing.size(), 2u);
  ASSERT_TRUE(remove_project_material(root(), *context, "m1", project_dir(), "abc"));
  ASSERT_TRUE(remove_project_material(root(), *context, "m2", project_dir(), "abc"));
  EXPECT_EQ(read_file(project_dir() / "notes.txt"), "not of our making");

  EXPECT_TRUE(is_stored_document_name("material-1-2.txt"));
  EXPECT_TRUE(is_stored_document_name("material-1-2-3.PDF"));
  // The bad names cover, in order: nothing after the prefix, no extension, an empty extension, a
  // dash in the extension, a wrong prefix, a path before and after the name, an underscore and a
  // space.
  for (std::string bad : {"material-.txt", "material-1", "material-1.", "material-1.t-x", "x-1.txt", "../material-1.txt",
                          "material-1.txt/..", "material_1.txt", "material-1 .txt"}) {
    EXPECT_FALSE(is_stored_document_name(bad)) << bad;
  }
}

TEST_F(LocalDocuments, DestinationsMustBePlainPathsInsideTheTwoStorageDirectories) {
  // The path with "." would still end up inside project-materials, and the relative one names the
  // right directories. Both are refused, since a destination has to be absolute and free of dot
  // components, not merely resolve to a good place.
  for (const stdfs::path& bad : {data() / "project-context" / "x.txt", data() / "x.txt",
                                 data() / "project-materials" / ".." / "x.txt",
                                 data() / "project-materials" / "." / "abc" / "x.txt", outside() / "x.txt",
                                 stdfs::path("project-materials/abc/x.txt")}) {
    EXPECT_EQ(write_local_document(root(), bad, "x").error(), errors::kInvalidDestination) << bad;
  }
  EXPECT_TRUE(write_local_document(root(), project_dir() / "material-1.txt", "ok"));
  EXPECT_TRUE(write_local_document(root(), preset_root() / "preset-1" / "material-1.txt", "ok"));
  // Fresh names only.
  EXPECT_FALSE(write_local_document(root(), project_dir() / "material-1.txt", "again"));
  EXPECT_EQ(read_file(project_dir() / "material-1.txt"), "ok");
}

TEST_F(LocalDocuments, TheStorageTotalStopsAtOneGibibyte) {
  // This leaves 10 bytes, which are used up as 5 for material-a, 3 for the staged copy and 2 for
  // material-b. The 1,000,000-byte backup and deleted copies would overrun the limit at once if
  // they counted.
  sparse(project_dir() / "material-big.txt", kLocalStorageLimitBytes - 10);
  EXPECT_TRUE(write_local_document(root(), project_dir("p2") / "material-a.txt", "12345"));
  // Staged copies count; previous and deleted copies do not.
  write_file(preset_root() / ".preset-1-staged-swap-1-2-3" / "material-s.txt", "abc");
  sparse(preset_root() / ".preset-1-backup-swap-1-2-4" / "material-b.txt", 1'000'000);
  sparse(preset_root() / ".preset-1-deleted-swap-1-2-5" / "material-d.txt", 1'000'000);
  EXPECT_TRUE(write_local_document(root(), project_dir("p3") / "material-b.txt", "12"));  // exactly 1 GiB
  // The total is shared by all projects and presets, so a single byte is now refused, and the
  // refused write must not leave a file behind.
  auto full = write_local_document(root(), project_dir("p3") / "material-c.txt", "1");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), errors::kStorageFull);
  EXPECT_FALSE(stdfs::exists(project_dir("p3") / "material-c.txt"));
  // An empty write still fits.
  EXPECT_TRUE(write_local_document(root(), project_dir("p3") / "material-e.txt", ""));
}

TEST_F(LocalDocuments, SymbolicLinksInStorageStopEveryWriteAndAreNeverFollowed) {
  struct Case {
    std::string name;
    // Each case receives an empty data directory and the directory outside it, and plants one
    // link.
    std::function<void(const stdfs::path& data, const stdfs::path& outside)> make;
  };
  const Case cases[] = {
      {"link to a file under project-materials",
       [](const stdfs::path& d, const stdfs::path& o) {
         stdfs::create_directories(d / "project-materials" / "abc");
         stdfs::create_symlink(o / "secret.txt", d / "project-materials" / "abc" / "material-1.txt");
       }},
      {"a project directory that is a link",
       [](const stdfs::path& d, const stdfs::path& o) {
         stdfs::create_directories(d / "project-materials");
         stdfs::create_directory_symlink(o, d / "project-materials" / "abc");
       }},
      {"project-materials itself a link",
       [](const stdfs::path& d, const stdfs::path& o) { stdfs::create_directory_symlink(o, d / "project-materials"); }},
      {"a link inside a preset's directory",
       [](const stdfs::path& d, const stdfs::path& o) {
         stdfs::create_directories(d / "context-preset-materials" / "preset-1");
         stdfs::create_directory_symlink(o, d / "context-preset-materials" / "preset-1" / "sub");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every round starts from an empty directory. The case that makes project-materials itself a
    // link needs that name to be free, and links of an earlier round would hide which one caused
    // the error. remove_all deletes a link, not what it points to.
    stdfs::remove_all(data());
    stdfs::create_directories(data());
    c.make(data(), outside());
    // The destination is a new name in each case. In the first the link is merely a neighbour, and
    // in the last it lies in the preset storage, yet both stop this write.
    auto written = write_local_document(root(), data() / "project-materials" / "abc" / "material-2.txt", "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), errors::kStorageSymlink);
    // Adding a document goes through the same write path, so it has to fail as well.
    records::ProjectContext context;
    EXPECT_FALSE(add_project_material(root(), context, project_dir(), "a.txt", doc("x", 1)));
  }
  // A link among the previous copies of a preset is not counted, but nothing is written through it.
  stdfs::remove_all(data());
  stdfs::create_directories(preset_root());
  stdfs::create_directory_symlink(outside(), preset_root() / ".preset-1-backup-swap-1-1-1");
  // Here the link is part of the destination path itself, so leaving backup copies out of the
  // total does not open a way through it.
  EXPECT_EQ(write_local_document(root(), preset_root() / ".preset-1-backup-swap-1-1-1" / "material-x.txt", "x").error(),
            errors::kStorageSymlink);
}

TEST_F(LocalDocuments, CopiesAreBoundedAndNeverReadThroughALink) {
  const stdfs::path source = project_dir() / "material-1.txt";
  write_file(source, "copy me");
  ASSERT_TRUE(copy_stored_document(root(), source, project_dir("p2") / "material-2.txt"));
  EXPECT_EQ(read_file(project_dir("p2") / "material-2.txt"), "copy me");

  // The bound is inclusive: a file of exactly kMaxCopiedDocumentBytes is copied, and one byte more
  // is refused.
  sparse(project_dir() / "material-max.txt", kMaxCopiedDocumentBytes);
  EXPECT_TRUE(copy_stored_document(root(), project_dir() / "material-max.txt", project_dir("p2") / "material-3.txt"));
  sparse(project_dir() / "material-over.txt", kMaxCopiedDocumentBytes + 1);
  EXPECT_EQ(copy_stored_document(root(), project_dir() / "material-over.txt", project_dir("p2") / "material-4.txt").error(),
            errors::kStoredDocumentTooLarge);

  // The parent path is project-materials, which the earlier steps already created, so the link
  // sits inside storage while its target lies outside.
  stdfs::create_symlink(outside() / "secret.txt", project_dir("p4") .parent_path() / "link.txt");
  EXPECT_EQ(copy_stored_document(root(), data() / "project-materials" / "link.txt", project_dir("p2") / "material-5.txt")
                .error(),
            errors::kStorageSymlink);
  // No link is involved this time: a real file outside storage is refused as a source, and no
  // destination file appears.
  EXPECT_FALSE(copy_stored_document(root(), outside() / "secret.txt", project_dir("p2") / "material-6.txt"));
  EXPECT_FALSE(stdfs::exists(project_dir("p2") / "material-6.txt"));
}

TEST_F(LocalDocuments, MissingMeansNothingIsThere) {
  const stdfs::path dir = project_dir();
  write_file(dir / "material-1.txt", "x");
  // The target does not exist. The answer is about the link's own entry, so a check that followed
  // it would wrongly report the document as missing.
  stdfs::create_symlink(dir / "nowhere", dir / "material-2.txt");
  EXPECT_TRUE(material_file_exists(root().files(), dir / "material-1.txt"));
  EXPECT_TRUE(material_file_exists(root().files(), dir / "material-2.txt"));  // a link counts as present
  EXPECT_FALSE(material_file_exists(root().files(), dir / "material-3.txt"));
  // With stat failing on EACCES nobody can tell whether the file is there. It then counts as
  // present, although material-3.txt does not exist, because missing is reported only when absence
  // is certain.
  base::FaultyFileSystem faulty;
  faulty.fail_always(base::FsOp::stat, EACCES);
  EXPECT_TRUE(material_file_exists(faulty, dir / "material-3.txt"));
}

TEST_F(LocalDocuments, AddingToAProjectRemovesTheFileWhenTheContextCannotBeSaved) {
  auto added = add_document_to_project(root(), "abc", "a.txt", doc("first", 5));
  ASSERT_TRUE(added) << added.error();
  // Adding through the project-level call marks the context as modified; add_project_material
  // alone leaves that flag as it was.
  EXPECT_TRUE(added->preset_modified);
  const auto before = snapshot(data());

  base::FaultyFileSystem faulty;
  ContextRoot r{&faulty, data()};
  // The second rename belongs to saving the context. By then b.txt is already stored, so the call
  // has to delete it again for the snapshot to match.
  faulty.fail_nth(base::FsOp::rename, 2);  // the document's own move is the first rename
  EXPECT_FALSE(add_document_to_project(r, "abc", "b.txt", doc("second", 6)));
  EXPECT_EQ(snapshot(data()), before);

  auto removed = remove_document_from_project(root(), "abc", added->materials[0].id);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->materials.empty());
  EXPECT_TRUE(names_in(project_dir()).empty());
  // The project id becomes part of a path, so one with a slash is refused.
  EXPECT_EQ(add_document_to_project(root(), "a/b", "a.txt", doc("x", 1)).error(), errors::kInvalidProjectId);
}

TEST_F(LocalDocuments, TheStatusListsDocumentsWhoseFileIsGone) {
  auto added = add_document_to_project(root(), "abc", "a.txt", doc("first", 5));
  ASSERT_TRUE(added);
  ASSERT_TRUE(add_document_to_project(root(), "abc", "b.txt", doc("second", 6)));
  // Only the file is deleted; the saved context still lists the document, which is the state the
  // status has to report.
  stdfs::remove(project_dir() / std::string(*added->materials[0].local_file_name()));
  ContextPresetsStore store;
  auto effective = effective_project_context(store, root(), "abc");
  ASSERT_TRUE(effective);
  auto status = project_context_status_with_missing(root().files(), *effective);
  ASSERT_TRUE(status.missing_materials);
  ASSERT_EQ(status.missing_materials->size(), 1u);
  EXPECT_EQ((*status.missing_materials)[0].file_name, "a.txt");
  // A missing document stays in the ordinary list as well, so missing_materials is an addition to
  // that list and not a part split off from it.
  EXPECT_EQ(status.materials.size(), 2u);
  EXPECT_NE(records::project_context_status_to_json(status).find(R"("missingMaterials":[{)"), std::string::npos);
}

}  // namespace
}  // namespace tolvek::context::test
