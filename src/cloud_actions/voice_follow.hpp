#pragma once
// A voice action driven to its settled snapshot on the platform: started (or, when it was started
// before, read back), then polled once a second while it still runs, up to its deadline, and
// cancelled on the platform when the caller's stop signal changes or when its own cancel signal
// rises: the run is registered in the cloud-action store for its whole length, so cloud_action_cancel
// and a sign-out reach it too. The caller's close signal ends the run here only: its stream is
// dropped, its registration and the platform request lock are let go, and the action goes on on the
// platform, where the follow of left answers (voice_left_answers.hpp) reads it until it settles.
// Used by the Listen coordinator's host for every attempt; the host keeps
// the marker, the saved result and the request's local content.

#include <boost/asio/awaitable.hpp>

#include <functional>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "desktop/app.hpp"
#include "records/cloud_action.hpp"
#include "runtime/watch.hpp"

namespace tolvek::cloud_actions {

inline constexpr std::chrono::seconds kVoicePollInterval{1};

// Each stream delta: its text and whether the output starts over.
using VoiceDeltaSink = std::function<void(const std::string& text, bool reset)>;

// `resume`: the action was started before (its marker existed); it is read back instead of started.
// The request is sent as it is. A running action past its deadline ends the run with
// "CLOUD_ACTION_PENDING". `rejected` becomes true when nothing of a new action reached the platform
// (the start refused, or the session unusable before it); a refused registration ends the run with
// its code and `rejected` false. A raised `close` ends the run with "ACTION_CANCELLED" at once,
// whatever it waits for (the platform request lock, the session, the stream, a read, the pause
// between polls; only a cancel already sent is waited for), `rejected` true only when nothing of a
// new action was sent yet.
boost::asio::awaitable<Result<records::ActionSnapshot>> drive_voice_action(desktop::App& app, base::Uuid owner,
                                                                          records::ActionRequest request, bool resume,
                                                                          runtime::WatchReceiver<bool>& stop,
                                                                          runtime::WatchReceiver<bool>& close,
                                                                          VoiceDeltaSink on_delta, bool& rejected);

}  // namespace tolvek::cloud_actions
