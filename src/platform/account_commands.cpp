/*
 * Builds one command list by appending the sign-in, e-mail code, profile, sign-out, identity,
 * e-mail change and deletion groups in that order, moving the entries out of each temporary group.
 */
#include "platform/account_commands.hpp"

#include <iterator>

#include "platform/account_profile.hpp"
#include "platform/browser_sign_in.hpp"
#include "platform/deletions.hpp"
#include "platform/email_change.hpp"
#include "platform/email_codes.hpp"
#include "platform/identities.hpp"
#include "platform/sign_out.hpp"

namespace tolvek::platform {

std::vector<desktop::CommandEntry> account_commands() {
  std::vector<desktop::CommandEntry> entries = sign_in_commands();
  auto codes = email_code_commands();
  entries.insert(entries.end(), std::make_move_iterator(codes.begin()), std::make_move_iterator(codes.end()));
  auto profile = account_profile_commands();
  entries.insert(entries.end(), std::make_move_iterator(profile.begin()), std::make_move_iterator(profile.end()));
  auto sign_out = sign_out_commands();
  entries.insert(entries.end(), std::make_move_iterator(sign_out.begin()), std::make_move_iterator(sign_out.end()));
  // Elements of an initializer list are const, so each group is copied into more, and the moves
  // below empty only that copy.
  for (auto more : {identity_commands(), email_change_commands(), deletion_commands()})
    entries.insert(entries.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  return entries;
}

}  // namespace tolvek::platform
