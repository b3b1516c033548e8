/*
 * Collects tolvek links from the program's start, from later starts and from events, and reports
 * each as unsupported. Links of this start are parked in a mutex-guarded slot, since they are
 * remembered before the App handles them; remember_start_links must therefore run before
 * handle_deep_link. Later starts go through an event, which the observer registered there passes
 * to the same handler.
 */
#include "platform/deep_links.hpp"

#include <boost/json/array.hpp>
#include <boost/url/parse.hpp>

#include <mutex>

#include "desktop/app.hpp"
#include "desktop/plugins/single_instance.hpp"
#include "diagnostics/telemetry.hpp"
#include "platform/config.hpp"
#include "platform/setup.hpp"

namespace tolvek::platform {

std::size_t on_deep_link_opened(desktop::App& app, const boost::json::value& payload) {
  const auto* links = payload.if_array();
  if (!links) return 0;
  // All or nothing: in a payload of one valid URL and the number 7, neither is reported and the
  // answer is 0.
  for (const auto& link : *links)
    if (!link.is_string() || !boost::urls::parse_absolute_uri(link.as_string())) return 0;
  if (!read_platform_config(app)) return 0;
  for (std::size_t i = 0; i < links->size(); ++i)
    diagnostics::capture_operation_failure(kDeepLinkOperation, "Ignored an unsupported deep link");
  return links->size();
}

namespace {
std::mutex start_links_mutex;
std::vector<std::string>& start_links_slot() {
  static std::vector<std::string> links;
  return links;
}
}  // namespace

void remember_start_links(const std::vector<std::string>& args) {
  auto links = desktop::forwardable_deep_links(args);
  std::lock_guard lock(start_links_mutex);
  start_links_slot() = std::move(links);
}

Status handle_deep_link(desktop::App& app) {
  std::vector<std::string> start_links;
  {
    // Copies the links and releases the lock before any of them is handled. The slot keeps its
    // content.
    std::lock_guard lock(start_links_mutex);
    start_links = start_links_slot();
  }
  app.observe_events([&app](std::string_view event, const boost::json::value& payload) {
    if (event == kDeepLinkEvent) (void)on_deep_link_opened(app, payload);
  });
  if (!start_links.empty()) {
    boost::json::array links;
    for (const auto& link : start_links) links.emplace_back(link);
    (void)on_deep_link_opened(app, boost::json::value(std::move(links)));
  }
  return register_platform_handles(app);
}

// Emits nothing when there are no links, so an ordinary second start causes no event.
void deliver_second_start_links(desktop::App& app, const std::vector<std::string>& args) {
  const auto links = desktop::forwardable_deep_links(args);
  if (links.empty()) return;
  boost::json::array payload;
  for (const auto& link : links) payload.emplace_back(link);
  app.emit(kDeepLinkEvent, boost::json::value(std::move(payload)));
}

}  // namespace tolvek::platform
