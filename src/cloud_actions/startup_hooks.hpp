#pragma once
// What the layers below the cloud actions need of them, installed once at start-up before set-up runs:
// the platform set-up registers the registry of running actions beside its own store, and the sessions
// store's clean-up prunes the kept results of the sessions it removes. Both layers sit below this one,
// so they offer a slot and the program fills it here; a test that builds them with the cloud actions
// installs the same hooks.

namespace tolvek::cloud_actions {

void install_cloud_action_hooks();

}  // namespace tolvek::cloud_actions
