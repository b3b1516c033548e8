#pragma once
// The local development backend (build/<preset>/tolvek-local-platform) run for a test: started on
// 127.0.0.1 with its own state folder, its announcement read, everything it prints kept so that the
// one-time codes it shows can be waited for, and stopped (SIGTERM) when the handle goes.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tolvek::test {

class LocalBackend {
 public:
  struct Options {
    std::string state_dir;  // required; made when missing
    std::uint16_t port = 0;
    // Added to (or replacing in) the test's own environment.
    std::vector<std::pair<std::string, std::string>> env;
    std::chrono::seconds timeout{30};
  };

  static Result<std::unique_ptr<LocalBackend>> start(const Options& options);
  ~LocalBackend();
  LocalBackend(const LocalBackend&) = delete;
  LocalBackend& operator=(const LocalBackend&) = delete;

  const std::string& url() const { return url_; }  // "https://127.0.0.1:<port>/"
  const std::string& ca_file() const { return ca_file_; }
  const std::string& publishable_key() const { return publishable_key_; }
  const std::string& state_dir() const { return state_dir_; }

  // Lines printed so far (standard output and error together).
  std::vector<std::string> lines() const;
  std::size_t line_count() const;
  // The code of the first one-time-code line for the address printed after the first `after` lines.
  Result<std::string> wait_for_code(const std::string& email, std::size_t after, std::chrono::milliseconds timeout);
  // Signs the address in through the backend's own e-mail-code exchange, as a sign-in screen does:
  // the code is asked for, read from the backend's output and verified.
  struct SignedIn {
    std::string user_id;
    std::string refresh_token;
  };
  Result<SignedIn> sign_in_with_code(const std::string& email, std::chrono::milliseconds timeout);

  // Stops the backend with the signal (SIGKILL: as a kill -9 does) and waits for it; answers its exit
  // status as waitpid gives it.
  int stop(int signal = SIGTERM);

 private:
  LocalBackend() = default;
  void read_output(int fd);

  pid_t pid_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool closed_ = false;
  std::string url_, ca_file_, publishable_key_, state_dir_;
};

}  // namespace tolvek::test
