#pragma once
// What the sessions store calls to delete a stored session's transcripts. The sessions store sits
// below Listen, so the program installs the deletion into it once at start-up, before anything reads
// the sessions.

#include "voice/coordinator/transcript_deletion.hpp"

namespace tolvek::store {
struct AudioSessionRef;
}

namespace tolvek::voice {

// One selector per capture: its project, its recording ids (one or several), its start and length.
std::vector<TranscriptSelector> transcript_selectors(const std::vector<store::AudioSessionRef>& refs);

// Listen's locks as deletion takes them. The Listen store installs its own when it is made; until
// then no Listen session can run in this process, and the hold holds nothing.
void install_listen_hold(TryHoldListen hold);
Result<ListenHold> hold_listen_now();

// Makes the sessions store delete transcripts through delete_session_transcript, with the Listen
// hold installed at the time of each deletion.
void install_transcript_deletion_hooks();

}  // namespace tolvek::voice
