// On a display scaled by two (GDK_SCALE=2 for this program): the pages get and give window
// geometry in physical pixels, twice the windowing layer's logical ones, in the events and in the
// window services alike.
#include "app_windows/window_events_fixture.hpp"
#include "app_windows/x_client.hpp"

namespace {

using namespace tolvek;
using test::json::value;
using test::WindowEvents;
namespace json = boost::json;

TEST_F(WindowEvents, PagesCountWindowGeometryInPhysicalPixels) {
  auto window = open_shown("first", 40, 40);
  ASSERT_TRUE(window);
  ASSERT_EQ(window->scale_factor(), 2);

  // Moved and resized by the program in logical pixels: the page hears physical ones.
  window->set_position({150, 120});
  window->set_size({300, 200});
  EXPECT_TRUE(last_is("first", "window-moved", value{{"x", 300}, {"y", 240}}))
      << json::serialize(payloads("first", "window-moved"));
  EXPECT_TRUE(last_is("first", "window-resized", value{{"width", 600}, {"height", 400}}))
      << json::serialize(payloads("first", "window-resized"));
  EXPECT_EQ(page_call("first", "plugin:window|inner_size").at("body"), (value{{"width", 600}, {"height", 400}}));
  EXPECT_EQ(page_call("first", "plugin:window|outer_position").at("body"), (value{{"x", 300}, {"y", 240}}));
  EXPECT_EQ(page_call("first", "plugin:window|scale_factor").at("body"), value(2));
  const auto monitor = page_call("first", "plugin:window|current_monitor").at("body");
  const auto logical = window->current_monitor();
  ASSERT_TRUE(logical);
  EXPECT_EQ(monitor.at("size"), (value{{"width", logical->size.width * 2}, {"height", logical->size.height * 2}}));

  // What the page sets is physical too: the window takes half of it in logical pixels.
  EXPECT_EQ(page_call("first", "plugin:window|set_size", {{"width", 700}, {"height", 500}}).at("status"), value(200));
  EXPECT_EQ(page_call("first", "plugin:window|set_position", {{"x", 400}, {"y", 260}}).at("status"), value(200));
  EXPECT_TRUE(run_until([&] {
    return window->inner_size() == desktop::Size{350, 250} && window->outer_position() == desktop::Position{200, 130};
  })) << window->inner_size().width << "x" << window->inner_size().height << " at " << window->outer_position().x
      << "," << window->outer_position().y;
  EXPECT_TRUE(last_is("first", "window-resized", value{{"width", 700}, {"height", 500}}));
  EXPECT_TRUE(last_is("first", "window-moved", value{{"x", 400}, {"y", 260}}));
}

}  // namespace
