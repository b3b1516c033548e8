// The fake platform as a program of its own: it announces where it serves, answers a refresh of the
// session it opened over TLS, and ends when its standard input does.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <string>

#include "http/client.hpp"
#include "http/program_clients.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "support/paths.hpp"

namespace tolvek::test {
namespace {

TEST(FakePlatformProgram, ServesUntilItsInputEnds) {
  // One pipe for each direction; index 0 is the read end and index 1 the write end.
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  const std::string program = build_dir() + "/tests/support/fake_platform/tolvek_fake_platform_server";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child must close its copy of to_child[1], or its own standard input would never reach its
  // end. If execl fails, the child exits with 127 and announces nothing.
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::execl(program.c_str(), program.c_str(), "--account", "0f8fad5b-d9cb-469f-a165-70867728950e", "a@example.test",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  // Reading blocks until the program has announced itself with a full line, or has ended, which
  // leaves the line empty or cut short.
  std::string line;
  char c = 0;
  while (::read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(from_child[0]);
  ASSERT_FALSE(line.empty()) << program;
  auto announced = boost::json::parse(line).as_object();

  runtime::Runtime rt(runtime::RuntimeOptions{2, 1});
  http::Client client = http::build_platform_client(rt.worker_executor(), std::string(announced.at("caFile").as_string()));
  // The lambda captures nothing and takes its arguments by value, so they live in the coroutine's
  // frame across each suspension.
  auto refresh = [](http::Client client, std::string url, std::string key,
                    std::string token) -> boost::asio::awaitable<std::pair<int, std::string>> {
    // The path is appended without a slash, so the announced URL has to end with one.
    http::Request request = http::json_request("POST", url + "auth/v1/token?grant_type=refresh_token",
                                               boost::json::serialize(boost::json::object{{"refresh_token", token}}));
    request.headers.emplace_back("apikey", key);
    auto sent = co_await client.send(std::move(request));
    // A status of -1 marks a request that got no response; the error text takes the place of the
    // body and shows up in the failed expectation.
    if (!sent) co_return std::pair(-1, sent.error().message);
    auto body = co_await sent->read_all();
    co_return std::pair(int(sent->status()), body.value_or(""));
  };
  auto answer = runtime::block_on(rt, refresh(client, std::string(announced.at("supabaseUrl").as_string()),
                                              std::string(announced.at("publishableKey").as_string()),
                                              std::string(announced.at("refreshToken").as_string())));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->first, 200) << answer->second;
  // The id is the one given to the program with --account.
  EXPECT_EQ(boost::json::parse(answer->second).at_pointer("/user/id"), "0f8fad5b-d9cb-469f-a165-70867728950e");

  ::close(to_child[1]);
  // The parent has just closed the last write end of the program's input, so the program sees the
  // end of it and waitpid can return. Waiting before that close would hang.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Death by a signal fails here as well as a non-zero exit code.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace tolvek::test
