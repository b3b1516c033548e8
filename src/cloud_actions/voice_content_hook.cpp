/*
 * Keeps one process-wide builder and lets it fill in voice requests that arrive without a text.
 */
#include "cloud_actions/voice_content_hook.hpp"

#include "base/installed_slot.hpp"
#include "cloud_actions/error_codes.hpp"
#include "cloud_actions/registry.hpp"

namespace tolvek::cloud_actions {
namespace {

base::InstalledSlot<VoiceContentBuilder>& builder_slot() {
  // Created on first use, so an install during start-up does not depend on the order in which
  // globals are set up.
  static base::InstalledSlot<VoiceContentBuilder> builder;
  return builder;
}

}  // namespace

void install_voice_content_builder(VoiceContentBuilder builder) { builder_slot().install(std::move(builder)); }

boost::asio::awaitable<Status> complete_local_content(desktop::App& app, records::ActionRequest& request,
                                                      base::Uuid owner) {
  if (request.text) {
    request.local_content.reset();
    co_return Status{};
  }
  if (!is_voice_queue_kind(request.kind)) co_return Status{};
  // A local copy keeps the function alive while this coroutine is suspended, even if the slot is
  // refilled meanwhile.
  const VoiceContentBuilder builder = builder_slot().get();
  if (!builder) co_return fail(std::string(kActionStateUnavailable));
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto building = builder(app, request, owner);
  co_return co_await std::move(building);
}

}  // namespace tolvek::cloud_actions
