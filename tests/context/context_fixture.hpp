/*
 * Gives each test a data directory and verifies at its end that a sibling folder kept its content.
 * ContextTest builds the ContextRoot that the context functions take, records the sibling with
 * snapshot() and compares it again in the destructor. The listing helpers sort their results
 * because directory order is unspecified, so tests can compare them directly. Diagnostics collects
 * queued reports between its construction and destruction.
 */
#pragma once
// A temporary data directory (with an "outside" folder beside it that must never change), file
// helpers, and a recorder of the diagnostics the context code logs.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "context/context.hpp"
#include "diagnostics/report_client.hpp"
#include "diagnostics/report_records.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::context::test {

namespace stdfs = std::filesystem;

// Replaces an existing file and creates missing parent folders. Writing by length keeps zero bytes
// in the content.
inline void write_file(const stdfs::path& path, std::string_view bytes) {
  stdfs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in a directory, sorted; empty when it does not exist.
inline std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every file below a directory with its content, as "relative/path=content" lines.
inline std::vector<std::string> snapshot(const stdfs::path& dir) {
  std::vector<std::string> lines;
  std::error_code ec;
  // A missing directory gives an empty snapshot. Linked directories are not entered, as the
  // iterator does not follow links by default.
  for (auto it = stdfs::recursive_directory_iterator(dir, ec); it != stdfs::recursive_directory_iterator(); ++it) {
    const auto rel = stdfs::relative(it->path(), dir).string();
    // Tested first because is_regular_file() follows links and would list a linked file with its
    // target's content. A plain file gives a line such as "secret.txt=outside content"; a
    // directory gives its path with a slash, so empty ones count too.
    if (it->is_symlink()) lines.push_back(rel + "->link");
    else if (it->is_regular_file()) lines.push_back(rel + "=" + read_file(it->path()));
    else lines.push_back(rel + "/");
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

class ContextTest : public ::testing::Test {
 protected:
  ContextTest() {
    root_.data_dir = base_ / "data";
    stdfs::create_directories(root_.data_dir);
    stdfs::create_directories(outside());
    write_file(outside() / "secret.txt", "outside content");
    // Taken after secret.txt is written, so the file is part of the expected state.
    outside_before_ = snapshot(outside());
  }
  ~ContextTest() override {
    // The destructor body runs before the members go, so the temporary directory still exists for
    // this comparison.
    EXPECT_EQ(snapshot(outside()), outside_before_) << "the folder outside the data directory changed";
  }

  stdfs::path outside() const { return base_ / "outside"; }
  const ContextRoot& root() const { return root_; }
  stdfs::path data() const { return root_.data_dir; }
  ContextPresetsPaths paths() const { return context_presets_paths(root_); }

  // Must stay declared before base_, which is initialised from its path.
  tolvek::test::TempDir temp_{"context"};
  stdfs::path base_ = temp_.path();
  ContextRoot root_;
  std::vector<std::string> outside_before_;
};

// The diagnostics logged while it lives, oldest first.
class Diagnostics {
 public:
  Diagnostics() { diagnostics::bind_report_client({}); }
  // Binding takes no reference to this object, so keep one recorder alive at a time: destroying
  // one would unbind the client for another.
  ~Diagnostics() { diagnostics::unbind_report_client(); }
  std::vector<std::string>& messages() {
    // Newly taken reports are added to those of earlier calls, so the result covers the recorder's
    // whole life so far.
    for (auto& report : diagnostics::take_queued_reports()) messages_.push_back(report.message);
    return messages_;
  }
  bool any_starting_with(std::string_view prefix) {
    const auto& all = messages();
    return std::any_of(all.begin(), all.end(), [&](const std::string& m) { return m.starts_with(prefix); });
  }

 private:
  std::vector<std::string> messages_;
};

// A context document as the project stores it.
inline records::ProjectMaterial material(std::string id, std::string local_name, std::uint64_t size = 10,
                                         std::string file_name = "notes.txt") {
  // Builds the record alone and creates no file, so the size is simply what the caller states. A
  // local name that set_local_file_name() refuses fails the test here.
  records::ProjectMaterial m;
  m.id = std::move(id);
  m.file_name = std::move(file_name);
  m.mime_type = "text/plain";
  m.size_bytes = size;
  EXPECT_TRUE(m.set_local_file_name(std::move(local_name)));
  return m;
}

}  // namespace tolvek::context::test
