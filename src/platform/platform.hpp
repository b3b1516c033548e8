#pragma once
// The platform client's public face: configuration, the managed store, the request context and the
// one send routine, response reading, the signed-in session, start-up and the credential entries.
// Other folders include this header (or one of those it names) and nothing else of platform/.

#include "platform/account_profile.hpp"
#include "platform/config.hpp"
#include "platform/credential_tasks.hpp"
#include "platform/credentials.hpp"
#include "platform/listen_requests.hpp"
#include "platform/error_codes.hpp"
#include "platform/local_account_data.hpp"
#include "platform/request.hpp"
#include "platform/response.hpp"
#include "platform/session.hpp"
#include "platform/session_credentials.hpp"
#include "platform/setup.hpp"
#include "platform/sign_out_marker.hpp"
#include "platform/start_task.hpp"
#include "platform/store.hpp"
#include "platform/transcription.hpp"
