#pragma once
// What Listen needs of its neighbours, put in place at start-up: the sessions store deletes a stored
// session's transcripts through the transcript store, and Listen's voice actions run through the
// cloud-action client. Both sit beside or above the code that calls them, so they are installed here.

#include "desktop/app.hpp"
#include "voice/context_compression.hpp"

namespace tolvek::app {

// Runs a voice action as a cloud action of the owner (registered, streamed, its settled snapshot
// kept), cancelled when the flag rises: a registered run is cancelled at once, and one that
// registers after the flag rose stops at its first progress message.
voice::VoiceActionRunner cloud_voice_action_runner(desktop::App& app);

// Installs both for the application's lifetime and takes the runner out again when it ends.
class VoiceHooksAttachment {
 public:
  explicit VoiceHooksAttachment(desktop::App& app);
  ~VoiceHooksAttachment();
  VoiceHooksAttachment(const VoiceHooksAttachment&) = delete;
  VoiceHooksAttachment& operator=(const VoiceHooksAttachment&) = delete;
};

}  // namespace tolvek::app
