// The program's entry. The executable itself links only what the PDF text worker needs; the
// application (GTK, WebKitGTK and everything else of the desktop program) is a library of ours that
// is loaded here once the worker check has said this process is not a worker. The dynamic loader
// would otherwise map, relocate and initialise some two hundred libraries before main in every
// worker, which took about 200 ms of each worker's start.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "pdf_text/worker_entry.hpp"

namespace {

// Keep these in step with the application library's target in CMakeLists.txt and its entry in
// app_library_main.cpp.
constexpr std::string_view kAppLibraryName = "libtolvek-app.so";
constexpr std::string_view kInstalledLibraryFolder = "lib/tolvek";
constexpr char kAppEntry[] = "tolvek_run_application";

// Where the application library of this very program is, from the program's own path (never from a
// search path that the environment can change): beside the program in a build tree, and
// <prefix>/lib/tolvek/ for a program installed as <prefix>/bin/tolvek.
std::string app_library_path() {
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
           std::string(kAppLibraryName);
  }
  return folder + "/" + std::string(kAppLibraryName);
}

int refuse(const std::string& why) {
  std::fprintf(stderr, "tolvek: %s; Tolvek cannot start (reinstall it)\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The PDF text worker is this same program started by itself: it must come before anything else.
  if (auto code = tolvek::pdf_text::run_pdf_text_worker_if_requested(argc, argv)) return *code;

  const std::string library = app_library_path();
  if (library.empty()) return refuse(std::string("the program's own path is unknown: ") + std::strerror(errno));
  // RTLD_GLOBAL: the application and the libraries it brings in the lookup scope that they had when
  // they were linked into the executable, for the modules that GTK, GIO and GStreamer load later.
  void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (!handle) return refuse("the application library could not be loaded: " + std::string(::dlerror()));
  using Entry = int (*)(int, char**);
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, kAppEntry));
  if (!entry) return refuse(library + " has no " + kAppEntry);
  return entry(argc, argv);
}
