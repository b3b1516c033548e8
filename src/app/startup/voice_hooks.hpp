#pragma once
// What Listen needs of its neighbours, put in place at start-up: the sessions store deletes a stored
// session's transcripts through the transcript store, Listen's voice actions run through the
// cloud-action client, and the cloud actions' start builds a page's voice request from the local
// transcript. Each sits beside or above the code that calls it, so they are installed here.

#include "cloud_actions/cloud_actions.hpp"
#include "desktop/app.hpp"
#include "voice/coordinator/context_compression.hpp"

namespace tolvek::app {

// Runs a voice action as a cloud action of the owner (registered, streamed, its settled snapshot
// kept), cancelled when the flag rises: a registered run is cancelled at once, and one that
// registers after the flag rose stops at its first progress message.
voice::VoiceActionRunner cloud_voice_action_runner(desktop::App& app);

// The voice library's builder of a voice request's transcript window, as the cloud actions' start
// takes it for the voice requests a page sends.
cloud_actions::VoiceContentBuilder voice_content_builder();

// Installs these for the application's lifetime and takes the runner and the builder out again when
// it ends.
class VoiceHooksAttachment {
 public:
  explicit VoiceHooksAttachment(desktop::App& app);
  ~VoiceHooksAttachment();
  VoiceHooksAttachment(const VoiceHooksAttachment&) = delete;
  VoiceHooksAttachment& operator=(const VoiceHooksAttachment&) = delete;
};

}  // namespace tolvek::app
