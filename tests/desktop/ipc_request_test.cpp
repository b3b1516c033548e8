// The checks of ipc:// calls: our windows, our pages, our origin and the per-launch key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <set>

#include "desktop/ipc_request.hpp"

namespace {

using namespace tolvek::desktop;

const std::string key(64, 'k');

IpcRequest good_request() {
  IpcRequest r;
  r.uri = "ipc://localhost/plugin%3Aapp%7Cversion";
  r.method = "POST";
  r.headers = {{"origin", "tolvek-app://localhost"}, {"tolvek-invoke-key", key}, {"content-type", "application/json"}};
  r.page_uri = "tolvek-app://localhost/index.html?view=settings";
  r.from_window = true;
  return r;
}

TEST(IpcRequest, AcceptsOurPagesWithTheKey) {
  auto name = check_ipc_request(good_request(), key);
  ASSERT_TRUE(name) << name.error();
  EXPECT_EQ(*name, "plugin:app|version");
}

TEST(IpcRequest, RefusesEverythingElse) {
  struct Case {
    const char* what;
    std::function<void(IpcRequest&)> change;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"foreign view", [](IpcRequest& r) { r.from_window = false; },
       "IPC call refused: the calling web view is not one of the program's windows"},
      {"foreign page", [](IpcRequest& r) { r.page_uri = "https://example.com/"; },
       "IPC call refused: the calling page is not one of the program's pages"},
      {"look-alike host", [](IpcRequest& r) { r.page_uri = "tolvek-app://localhost.evil/"; },
       "IPC call refused: the calling page is not one of the program's pages"},
      {"sandboxed frame", [](IpcRequest& r) { r.headers[0].second = "null"; },
       "IPC call refused: the call came from another origin"},
      {"other origin", [](IpcRequest& r) { r.headers[0].second = "https://example.com"; },
       "IPC call refused: the call came from another origin"},
      {"no origin", [](IpcRequest& r) { r.headers.erase(r.headers.begin()); },
       "IPC call refused: the call came from another origin"},
      {"no key", [](IpcRequest& r) { r.headers.erase(r.headers.begin() + 1); },
       "IPC call refused: the call carries no valid key"},
      {"wrong key", [](IpcRequest& r) { r.headers[1].second[63] = 'x'; },
       "IPC call refused: the call carries no valid key"},
      {"short key", [](IpcRequest& r) { r.headers[1].second.pop_back(); },
       "IPC call refused: the call carries no valid key"},
      {"GET", [](IpcRequest& r) { r.method = "GET"; }, "IPC call refused: method GET is not POST"},
      {"no name", [](IpcRequest& r) { r.uri = "ipc://localhost/"; }, "IPC call refused: no command name"},
      {"other host", [](IpcRequest& r) { r.uri = "ipc://elsewhere/quit_app"; },
       "IPC call refused: not an ipc://localhost/ address"},
  };
  for (const auto& c : cases) {
    IpcRequest r = good_request();
    c.change(r);
    auto name = check_ipc_request(r, key);
    ASSERT_FALSE(name) << c.what;
    EXPECT_EQ(name.error(), c.error) << c.what;
  }
  EXPECT_FALSE(check_ipc_request(good_request(), ""));
}

TEST(IpcRequest, PayloadIsJsonOrRawBytes) {
  auto json = ipc_payload({{"content-type", "application/json"}}, R"({"a":1})");
  ASSERT_TRUE(json);
  EXPECT_EQ(std::get<boost::json::value>(*json).at("a"), 1);
  auto empty = ipc_payload({{"content-type", "application/json"}}, "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<boost::json::value>(*empty).is_null());
  // A body that is not JSON is refused with the JSON reader's own text.
  EXPECT_EQ(ipc_payload({{"content-type", "application/json"}}, "{oops").error(), "key must be a string at line 1 column 2");
  EXPECT_EQ(ipc_payload({{"content-type", "application/json"}}, "[1,]").error(), "trailing comma at line 1 column 4");
  auto raw = ipc_payload({{"content-type", "application/octet-stream"}}, std::string("\0\1", 2));
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::get<RawBytes>(*raw).bytes.size(), 2u);
}

// A body source of the given size that counts what was taken from it.
struct EndlessBody {
  std::uint64_t left;
  std::uint64_t taken = 0;
  std::int64_t operator()(char* buffer, std::size_t size) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    std::memset(buffer, 'x', n);
    left -= n;
    taken += n;
    return static_cast<std::int64_t>(n);
  }
};

TEST(IpcRequest, BodiesAreReadUpToTheCapAndNoFurther) {
  struct Case {
    std::uint64_t size;
    std::size_t cap;
    bool accepted;
  };
  const Case cases[] = {{0, 100, true}, {100, 100, true}, {101, 100, false}, {100'000, 40'000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EndlessBody source{c.size};
    auto body = read_ipc_body(std::ref(source), std::size_t(-1), c.cap);
    EXPECT_EQ(static_cast<bool>(body), c.accepted);
    if (body) {
      EXPECT_EQ(body->size(), c.size);
    } else {
      EXPECT_EQ(body.error(), ipc_body_too_large_message);
      EXPECT_LE(source.taken, c.cap + 16384);  // stopped at the first chunk past the cap
    }
  }
  // The default cap: a 256 MiB body is refused after little more than the cap has been read, while
  // a body of the largest sessions batch still passes.
  EndlessBody huge{256ull << 20};
  EXPECT_FALSE(read_ipc_body(std::ref(huge)));
  EXPECT_LE(huge.taken, max_ipc_body_bytes + 16384);
  EndlessBody largest{max_ipc_body_bytes};
  auto fits = read_ipc_body(std::ref(largest));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), max_ipc_body_bytes);
  EXPECT_GT(max_ipc_body_bytes, std::size_t{64} << 20);
  // A failing source is an error, not a truncated body.
  auto broken = read_ipc_body([](char*, std::size_t) -> std::int64_t { return -1; });
  EXPECT_FALSE(broken);
}

TEST(IpcRequest, OnlyRawBodiesAreReadWithALimit) {
  EXPECT_EQ(ipc_body_read_limit({{"content-type", "application/json"}}), std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(ipc_body_read_limit({{"content-type", "application/octet-stream"}}), 5'242'881u);
  EXPECT_EQ(ipc_body_read_limit({}), 5'242'881u);
  // An oversized upload is read one byte past the document limit and no further, and is not refused
  // here: the command answers it with its own size message.
  EndlessBody upload{10ull << 20};
  auto read = read_ipc_body(std::ref(upload), ipc_body_read_limit({}));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), max_raw_body_bytes + 1);
  EXPECT_EQ(upload.taken, max_raw_body_bytes + 1);
}

}  // namespace

namespace {

// Whatever order the calls of a page become ready in, each reaches its command once, in the order the
// page sent them, and as soon as every call before it has.
TEST(IpcRequest, CallsAreDeliveredInTheOrderTheyArrived) {
  const std::vector<std::vector<std::uint64_t>> ready_orders = {
      {0, 1, 2, 3}, {3, 2, 1, 0}, {1, 0, 3, 2}, {2, 0, 3, 1}};
  for (const auto& order : ready_orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    IpcCallOrder calls;
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(calls.arrive(), i);
    std::vector<std::uint64_t> delivered;
    std::set<std::uint64_t> ready;
    for (std::uint64_t place : order) {
      calls.ready(place, [&delivered, place] { delivered.push_back(place); });
      ready.insert(place);
      std::vector<std::uint64_t> expected;
      while (ready.contains(expected.size())) expected.push_back(expected.size());
      EXPECT_EQ(delivered, expected);
    }
  }
}

// A delivery that turns the main loop (a modal dialog) may see the next call become ready: that call
// is delivered then, once, and the outer round goes on after it.
TEST(IpcRequest, ACallReadyDuringADeliveryKeepsItsPlace) {
  IpcCallOrder calls;
  for (int i = 0; i < 4; ++i) (void)calls.arrive();
  std::vector<std::string> seen;
  calls.ready(2, [&] { seen.push_back("2"); });
  calls.ready(0, [&] {
    seen.push_back("0 begins");
    calls.ready(1, [&] { seen.push_back("1"); });
    calls.ready(3, [&] { seen.push_back("3"); });
    seen.push_back("0 ends");
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"0 begins", "1", "2", "3", "0 ends"}));
}

}  // namespace
