#pragma once
// The event vocabularies of the three API styles: each parsed event of a provider's stream gives an
// optional piece of answer text while the state gathers the whole text and the provider's final
// document; at the end the state is rebuilt into a document of the style's non-streamed shape, from
// which the answer text is taken the same way as from a whole body.

#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "autopilot/provider_target.hpp"
#include "base/result.hpp"

namespace tolvek::autopilot {

struct CaptureStreamState {
  std::string text;
  boost::json::value final_document;  // null until the provider sends its final document
  bool completed = false;
};

// Ok(the delta, possibly empty) or Ok(nothing) for an event without text; the failure text otherwise.
Result<std::optional<std::string>> parse_stream_event(CaptureStreamState& state, ApiStyle style,
                                                      const boost::json::value& event);

// The rebuilt response document as compact JSON text.
Result<std::string> finish_stream_response(CaptureStreamState& state, ApiStyle style);

// The answer text of a response document (not trimmed), or nothing.
std::optional<std::string> extract_response_text(const boost::json::value& document, ApiStyle style);

}  // namespace tolvek::autopilot
