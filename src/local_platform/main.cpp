// tolvek-local-platform: the platform backend for development, until it is interrupted.
//   tolvek-local-platform [--state-dir DIR] [--port N]
// The state folder defaults to $TOLVEK_LOCAL_PLATFORM_DIR or $XDG_DATA_HOME/tolvek-local-platform.
// Once it serves it prints one line of JSON on standard output: {"supabaseUrl", "caFile",
// "publishableKey", "handoff"}; one-time codes and other news follow as plain lines.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "diagnostics/log.hpp"
#include "local_platform/local_platform.hpp"

namespace {

int usage() {
  tolvek::diagnostics::write_standard_error_line("usage: tolvek-local-platform [--state-dir DIR] [--port N]");
  return 2;
}

int failed(const std::string& why) {
  tolvek::diagnostics::write_standard_error_line("tolvek-local-platform: " + why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  tolvek::local_platform::LocalPlatformOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--state-dir" && i + 1 < argc) {
      options.state_dir = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long port = std::strtol(argv[++i], &end, 10);
      if (!end || *end != '\0' || port < 0 || port > 65535) return usage();
      options.port = static_cast<std::uint16_t>(port);
    } else {
      return usage();
    }
  }
  if (options.state_dir.empty()) {
    auto dir = tolvek::platform::local_platform_state_dir();
    if (!dir) return failed(dir.error());
    options.state_dir = *dir;
  }
  if (!options.state_dir.is_absolute()) options.state_dir = std::filesystem::absolute(options.state_dir);

  auto started = tolvek::local_platform::LocalPlatform::start(std::move(options));
  if (!started) return failed(started.error());
  const auto& handoff = (*started)->handoff();
  boost::json::object line{{"supabaseUrl", handoff.supabase_url},
                           {"caFile", handoff.ca_file},
                           {"publishableKey", handoff.publishable_key},
                           {"handoff", (*started)->handoff_file().string()}};
  const std::string text = boost::json::serialize(line) + "\n";
  if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return failed("standard output is closed");
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
