// What the program loads before its first line runs: every library the application library needs is
// loaded and bound at each start. The OCR engine and the sound server's client are opened when first
// used instead; linked in again, they would silently cost every start their loading time.
#include <gtest/gtest.h>

#include <string>

#include "support/paths.hpp"
#include "support/process.hpp"

namespace {

TEST(ProgramLibraries, TheApplicationLibraryNeedsNeitherTheOcrEngineNorTheSoundClient) {
  const std::string library = tolvek::test::build_dir() + "/libtolvek-app.so";
  // ldd lists the whole tree of what loading the library brings in.
  const auto listed = tolvek::test::run_process({"ldd", library});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // The check reads the right list: the desktop libraries are in it.
  EXPECT_NE(listed.out.find("libwebkit2gtk-4.1.so"), std::string::npos) << listed.out;
  for (const char* late : {"libtesseract.so", "liblept.so", "libpulse.so"}) {
    EXPECT_EQ(listed.out.find(late), std::string::npos) << late << " is loaded with the application:\n" << listed.out;
  }
}

}  // namespace
