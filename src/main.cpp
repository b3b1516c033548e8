// The program's entry. The executable itself links nothing but the C and C++ runtimes: what a start
// needs is a library of ours that is loaded here once the arguments have said which start this is.
// The PDF text worker (the program started by itself) loads the PDF text library (qpdf and what it
// brings); every other start loads the application (GTK, WebKitGTK and everything else of the
// desktop program). The dynamic loader would otherwise map, relocate and initialise some two hundred
// libraries before main in every worker, which took about 200 ms of each worker's start, and qpdf's
// in every start of the application, which never reads a PDF in its own process.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "pdf_text/worker_protocol.hpp"

namespace {

// Keep these in step with the libraries' targets in CMakeLists.txt and their entries in
// app_library_main.cpp and pdf_text_library_main.cpp.
constexpr std::string_view kAppLibraryName = "libtolvek-app.so";
constexpr char kAppEntry[] = "tolvek_run_application";
constexpr std::string_view kPdfTextLibraryName = "libtolvek-pdf-text.so";
constexpr char kPdfTextEntry[] = "tolvek_run_pdf_text_worker";
constexpr std::string_view kInstalledLibraryFolder = "lib/tolvek";

// Where a library of this very program is, from the program's own path (never from a search path
// that the environment can change): beside the program in a build tree, and <prefix>/lib/tolvek/
// for a program installed as <prefix>/bin/tolvek.
std::string own_library_path(std::string_view name) {
  std::string program(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", program.data(), program.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= program.size()) return {};
  program.resize(static_cast<std::size_t>(n));
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string folder = program.substr(0, slash);
  const std::string_view folder_name = std::string_view(folder).substr(folder.rfind('/') + 1);
  if (folder_name == "bin") {
    return folder.substr(0, folder.size() - folder_name.size()) + std::string(kInstalledLibraryFolder) + "/" +
           std::string(name);
  }
  return folder + "/" + std::string(name);
}

// One kind of start: its library, the library's entry, and how the start ends when the library
// cannot run it.
struct Start {
  std::string_view library;
  const char* entry;
  const char* what;        // the library, as the message names it
  const char* what_fails;  // what the user loses
  int refused_code;
};

// The application ends with 1. A worker ends with 2, which its parent takes for a failed run (1 would
// say that the document holds no text).
constexpr Start kApplicationStart{kAppLibraryName, kAppEntry, "the application library", "Tolvek cannot start", 1};
constexpr Start kPdfTextWorkerStart{kPdfTextLibraryName, kPdfTextEntry, "the PDF text library",
                                    "Tolvek cannot read PDF text", 2};

int refuse(const Start& start, const std::string& why) {
  std::fprintf(stderr, "tolvek: %s; %s (reinstall it)\n", why.c_str(), start.what_fails);
  return start.refused_code;
}

// Loads the start's library and hands the start to its entry.
int run(const Start& start, int argc, char** argv) {
  const std::string library = own_library_path(start.library);
  if (library.empty()) return refuse(start, std::string("the program's own path is unknown: ") + std::strerror(errno));
  // RTLD_GLOBAL: the library and those it brings in the lookup scope that they had when they were
  // linked into the executable, for the modules that GTK, GIO and GStreamer load later.
  void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (!handle) return refuse(start, std::string(start.what) + " could not be loaded: " + ::dlerror());
  using Entry = int (*)(int, char**);
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, start.entry));
  if (!entry) return refuse(start, library + " has no " + start.entry);
  return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  // The PDF text worker is this same program started by itself: it must come before anything else.
  const bool worker = argc > 1 && std::string_view(argv[1]) == tolvek::pdf_text::kPdfWorkerFlag;
  return run(worker ? kPdfTextWorkerStart : kApplicationStart, argc, argv);
}
