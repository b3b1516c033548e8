#pragma once
// The words a voice action works on exist only in the Listen session's local transcript, which the
// voice library reads; it sits beside this one, so it offers its builder through this slot, filled by
// the program at start-up. A page's voice request (one without a text) gets its transcript window
// from it before anything is sent.

#include <boost/asio/awaitable.hpp>

#include <functional>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "desktop/app.hpp"
#include "records/cloud_action.hpp"

namespace tolvek::cloud_actions {

// Stores the request's local content for the owner, or fails with a code and leaves it as it was.
using VoiceContentBuilder =
    std::function<boost::asio::awaitable<Status>(desktop::App& app, records::ActionRequest& request, base::Uuid owner)>;

// Replaces the builder; an empty one takes it out.
void install_voice_content_builder(VoiceContentBuilder builder);

// What a request carries besides its own fields, settled before it is sent: a request with a text
// carries nothing else (whatever the page put in is dropped); a voice request without one carries
// the installed builder's content, "ACTION_STATE_UNAVAILABLE" when none is installed; any other
// request goes as it is.
boost::asio::awaitable<Status> complete_local_content(desktop::App& app, records::ActionRequest& request,
                                                      base::Uuid owner);

}  // namespace tolvek::cloud_actions
