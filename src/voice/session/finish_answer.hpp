#pragma once
// The page's "finish the current answer": stop listening but let an answer being produced finish.
// While an answer is produced for a running session the capture stops, the status shows inactive,
// the session's finish signal is set and the platform is told "pause"; the session stays in the
// store. Otherwise Listen stops outright: the session is taken out, the idle status installed, the
// capture stopped and the end confirmed on the platform in the background.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "base/result.hpp"
#include "voice/session/voice_store.hpp"

namespace tolvek::voice {

// The resulting status, or the text of a failed emit or "pause".
boost::asio::awaitable<Result<VoiceStatus>> voice_finish_current_answer(desktop::App& app,
                                                                        std::shared_ptr<VoiceStore> store);

}  // namespace tolvek::voice
