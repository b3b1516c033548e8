// The fake platform as a program of its own: serves until it is interrupted or its standard input
// ends, after printing one JSON line with its address, the authority's certificate file and the
// publishable key. With
// "--account <uuid> <email>" it also opens a session for that account and prints its refresh token.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <unistd.h>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "support/fake_platform/fake_platform.hpp"

int main(int argc, char** argv) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  tolvek::test::FakePlatform platform;
  boost::json::object line{{"supabaseUrl", platform.supabase_url()},
                           {"caFile", platform.ca_file()},
                           {"publishableKey", tolvek::test::FakePlatform::kPublishableKey}};
  if (argc == 4 && std::string(argv[1]) == "--account") {
    auto tokens = platform.open_session({argv[2], argv[3]});
    line["refreshToken"] = tokens.refresh_token;
  } else if (argc != 1) {
    std::fputs("usage: tolvek_fake_platform [--account <uuid> <email>]\n", stderr);
    return 2;
  }
  std::puts(boost::json::serialize(line).c_str());
  std::fflush(stdout);
  std::thread([] {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    ::kill(::getpid(), SIGTERM);
  }).detach();
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
