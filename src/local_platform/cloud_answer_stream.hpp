#pragma once
// The pieces every cloud action answer of the local backend shares: the snapshot it settles with, the
// event-stream events of its start ("action", "delta", "completed", "error"), and the provider's
// messages made fit for the console (the key never appears).

#include <memory>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "support/fake_server/fake_server.hpp"

namespace tolvek::local_platform {

// {"id", "status", "result": null, "error_code": null, "source": null, "expires_at"}.
boost::json::object action_snapshot(const std::string& id, std::string_view status);

// "event: <name>\ndata: <the data>\n\n".
std::string stream_event(std::string_view name, const boost::json::value& data);

// The answer to an action's start: the events the stream is given as the action runs.
test::ScriptedAnswer event_stream_answer(std::shared_ptr<test::BodyStream> stream);

// The message with every occurrence of the key replaced by "[key]": providers quote the key they
// refused.
std::string without_key(std::string message, const std::string& key);

}  // namespace tolvek::local_platform
