#pragma once
// The body of cloud_voice_pending: the owner's pending markers, each settled or handed back.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "base/uuid.hpp"
#include "desktop/app.hpp"
#include "desktop/command.hpp"
#include "platform/platform.hpp"

namespace tolvek::cloud_actions {

boost::asio::awaitable<void> answer_pending_voice_answers(desktop::App& app,
                                                          std::shared_ptr<platform::PlatformStore> platform_store,
                                                          base::Uuid owner, desktop::CommandReply reply);

}  // namespace tolvek::cloud_actions
