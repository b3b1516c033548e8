// The checks of ipc:// calls: our windows, our pages, our origin and the per-launch key.
#include <gtest/gtest.h>

#include <limits>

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

TEST(IpcRequest, OnlyRawBodiesAreReadWithALimit) {
  EXPECT_EQ(ipc_body_read_limit({{"content-type", "application/json"}}), std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(ipc_body_read_limit({{"content-type", "application/octet-stream"}}), 5'242'881u);
  EXPECT_EQ(ipc_body_read_limit({}), 5'242'881u);
}

}  // namespace
