// The real program in its PDF text worker mode: the worker process maps none of the desktop
// libraries (they and the application library are loaded only when the program starts as the
// application), and each start needs only its own library: a program whose application library is
// missing still serves as a worker but refuses to start as the application, and one without its PDF
// text library refuses to serve, each naming the library it looked for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pdf_text/pdf_fixtures.hpp"
#include "pdf_text/worker_protocol.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvek::pdf_text::test::PdfBuilder;
using tolvek::pdf_text::test::text_line;

std::string program_path() { return tolvek::test::build_dir() + "/tolvek"; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A worker started as the application starts it, held before its start byte.
class HeldWorker {
 public:
  HeldWorker(const std::string& program, const fs::path& pdf) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args{program, std::string(tolvek::pdf_text::kPdfWorkerFlag), "extract", pdf.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    start_ = in[1];
    out_ = out[0];
  }
  ~HeldWorker() {
    if (start_ >= 0) ::close(start_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HeldWorker(const HeldWorker&) = delete;
  HeldWorker& operator=(const HeldWorker&) = delete;

  pid_t pid() const { return pid_; }

  // Whether the worker reached its wait for the start byte (a read of standard input), which is in
  // main, after the dynamic loader has loaded everything the program needs.
  bool wait_until_waiting_for_start(std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (read_file(fs::path("/proc") / std::to_string(pid_) / "syscall").starts_with("0 0x0 ")) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) != 0) return false;
      std::this_thread::yield();
    }
    return false;
  }

  // The file names of everything the worker has mapped.
  std::set<std::string> mapped_files() const {
    std::set<std::string> names;
    std::istringstream maps(read_file(fs::path("/proc") / std::to_string(pid_) / "maps"));
    for (std::string line; std::getline(maps, line);) {
      const auto slash = line.find('/');
      if (slash != std::string::npos) names.insert(fs::path(line.substr(slash)).filename().string());
    }
    return names;
  }

  // Releases the worker; gives its exit code and standard output.
  std::pair<int, std::string> finish() {
    const char start = '1';
    if (::write(start_, &start, 1) != 1) return {-1, {}};
    ::close(std::exchange(start_, -1));
    std::string output;
    char buf[4096];
    for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) output.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    if (::waitpid(std::exchange(pid_, -1), &status, 0) < 0 || !WIFEXITED(status)) return {-1, output};
    return {WEXITSTATUS(status), output};
  }

 private:
  pid_t pid_ = -1;
  int start_ = -1;
  int out_ = -1;
};

class ProgramWorker : public ::testing::Test {
 protected:
  fs::path one_page_pdf() {
    PdfBuilder b;
    b.add_page(text_line("(Hello from the program)"), PdfBuilder::resources({{"F1", b.helvetica()}}));
    return b.write(dir_.path(), "one-page.pdf");
  }
  tolvek::test::TempDir dir_{"program-worker"};
};

TEST_F(ProgramWorker, TheWorkerMapsNoneOfTheDesktopLibrariesAndServesItsRequest) {
  HeldWorker worker(program_path(), one_page_pdf());
  ASSERT_GT(worker.pid(), 0);
  ASSERT_TRUE(worker.wait_until_waiting_for_start(60s)) << "the worker never waited for its start byte";
  const std::set<std::string> mapped = worker.mapped_files();
  // The worker's own libraries are there (the check reads the right process)...
  bool has_qpdf = false;
  for (const auto& name : mapped) has_qpdf = has_qpdf || name.starts_with("libqpdf.so");
  EXPECT_TRUE(has_qpdf);
  // ...and none of the application's.
  for (const char* desktop : {"libtolvek-app.so", "libgtk-3.so", "libgdk-3.so", "libwebkit2gtk-4.1.so",
                              "libjavascriptcoregtk-4.1.so", "libX11.so", "libtesseract.so", "libpulse.so",
                              "libsecret-1.so", "libcurl.so"}) {
    for (const auto& name : mapped) EXPECT_FALSE(name.starts_with(desktop)) << name << " is mapped in the worker";
  }
  const auto [code, output] = worker.finish();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(output, "Hello from the program\n\n");
}

// A copy of the program with its PDF text library but without its application library, once in a
// build tree's layout and once in an installed one (<prefix>/bin/tolvek, which looks in
// <prefix>/lib/tolvek): it still serves as a worker but refuses to start as the application. Without
// the PDF text library too, the worker refuses as well, with the code of a failed run.
TEST_F(ProgramWorker, EachStartNeedsOnlyItsOwnLibrary) {
  const fs::path pdf = one_page_pdf();
  struct Case {
    const char* name;
    fs::path program;
    fs::path library;
    fs::path pdf_library;
  };
  // The program knows its path as the system resolved it.
  const fs::path root = fs::canonical(dir_.path());
  const Case cases[] = {
      {"build tree", root / "build/tolvek", root / "build/libtolvek-app.so", root / "build/libtolvek-pdf-text.so"},
      {"installed tree", root / "opt/tolvek/bin/tolvek", root / "opt/tolvek/lib/tolvek/libtolvek-app.so",
       root / "opt/tolvek/lib/tolvek/libtolvek-pdf-text.so"},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.program.parent_path());
    fs::create_directories(c.pdf_library.parent_path());
    fs::copy_file(program_path(), c.program);
    fs::copy_file(tolvek::test::build_dir() + "/libtolvek-pdf-text.so", c.pdf_library);
    const std::vector<std::string> worker_call{c.program.string(), std::string(tolvek::pdf_text::kPdfWorkerFlag),
                                               "extract", pdf.string()};

    const auto worker = tolvek::test::run_process(worker_call, "1");
    EXPECT_EQ(worker.exit_code, 0) << c.name << ": " << worker.err;
    EXPECT_EQ(worker.out, "Hello from the program\n\n") << c.name;

    const auto application = tolvek::test::run_process({c.program.string()});
    EXPECT_EQ(application.exit_code, 1) << c.name;
    EXPECT_NE(application.err.find("the application library could not be loaded"), std::string::npos) << application.err;
    EXPECT_NE(application.err.find(c.library.string()), std::string::npos) << c.name << ": " << application.err;

    fs::remove(c.pdf_library);
    const auto refused = tolvek::test::run_process(worker_call, "1");
    EXPECT_EQ(refused.exit_code, 2) << c.name;
    EXPECT_EQ(refused.out, "") << c.name;
    EXPECT_NE(refused.err.find("the PDF text library could not be loaded"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(c.pdf_library.string()), std::string::npos) << c.name << ": " << refused.err;
  }
}

// The tree that `cmake --install` makes holds the two libraries where the installed program looks
// for them: the installed program serves as a worker and starts as the application (which, with
// no display here, stops at its display check, well after the library has been loaded).
TEST_F(ProgramWorker, AnInstalledTreeHasTheTwoLibrariesWhereItsProgramLooks) {
  const fs::path prefix = fs::canonical(dir_.path()) / "prefix";
  const auto installed =
      tolvek::test::run_process({TOLVEK_CMAKE_COMMAND, "--install", tolvek::test::build_dir(), "--prefix", prefix.string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  const fs::path program = prefix / "bin/tolvek";
  ASSERT_TRUE(fs::is_regular_file(prefix / "lib/tolvek/libtolvek-app.so")) << installed.out;
  ASSERT_TRUE(fs::is_regular_file(prefix / "lib/tolvek/libtolvek-pdf-text.so")) << installed.out;
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/tolvek/audio/ggml-silero-v5.1.2.bin")) << installed.out;

  const auto worker = tolvek::test::run_process(
      {program.string(), std::string(tolvek::pdf_text::kPdfWorkerFlag), "extract", one_page_pdf().string()}, "1");
  EXPECT_EQ(worker.exit_code, 0) << worker.err;
  EXPECT_EQ(worker.out, "Hello from the program\n\n");

  const auto application = tolvek::test::run_process({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", program.string()});
  EXPECT_EQ(application.exit_code, 1);
  EXPECT_NE(application.err.find("needs a graphical display"), std::string::npos) << application.err;
  EXPECT_EQ(application.err.find("application library"), std::string::npos) << application.err;
}

}  // namespace
