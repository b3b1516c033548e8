#pragma once
// Cloud actions' public face: the registry every running action is in (sign-out raises every signal
// with cancel_all_cloud_actions), the stream and the platform requests about one action, the kept
// results and pending markers, the page's commands and the slot of the voice requests' content. Other folders include this header only.

#include "cloud_actions/checks.hpp"
#include "cloud_actions/commands.hpp"
#include "cloud_actions/error_codes.hpp"
#include "cloud_actions/local_content/local_results.hpp"
#include "cloud_actions/pending/pending_markers.hpp"
#include "cloud_actions/registry.hpp"
#include "cloud_actions/requests.hpp"
#include "cloud_actions/stream.hpp"
#include "cloud_actions/voice_content_hook.hpp"
#include "cloud_actions/voice_left_answers.hpp"
