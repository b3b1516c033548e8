#pragma once
// Windows of the fixture page whose pages record the events of their own window.

#include "app_windows/window_fixture.hpp"
#include "desktop/plugins/event_commands.hpp"

namespace tolvek::test {

inline constexpr std::string_view close_requested = "window-close-requested";

class WindowEvents : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    desktop::add_event_listen_commands(app);
  }

  // A window of the fixture page, mapped, with the page helpers installed.
  std::shared_ptr<desktop::Window> open_shown(const std::string& label, int x, int y) {
    config::WindowConfig config;
    config.label = label;
    config.title = "Events " + label;
    config.url = "index.html";
    config.width = 400;
    config.height = 300;
    config.x = x;
    config.y = y;
    auto window = app.create_window(config);
    EXPECT_TRUE(window) << window.error();
    if (!window) return nullptr;
    EXPECT_TRUE(page_ready(label));
    (*window)->show();
    EXPECT_TRUE(run_until([&] { return (*window)->is_mapped(); }));
    return *window;
  }

  // Payloads of the events of that name the page received, oldest first.
  json::array payloads(const std::string& label, std::string_view name) {
    json::array out;
    for (const auto& e : page_events(label))
      if (e.at("event") == json::value(name)) out.push_back(e.at("payload"));
    return out;
  }

  // Waits until the page's last event of that name carries the payload.
  bool last_is(const std::string& label, std::string_view name, const json::value& payload) {
    return run_until([&] {
      auto got = payloads(label, name);
      return !got.empty() && got.back() == payload;
    });
  }

  void listen_to_close(const std::string& label) {
    auto answer = page_call(label, "plugin:event|listen",
                            {{"event", close_requested}, {"handler", "__CHANNEL__:5"}});
    ASSERT_EQ(answer.at("status"), json::value(200)) << json::serialize(answer);
    ASSERT_TRUE(app.listens(label, close_requested));
  }
};

}  // namespace tolvek::test
