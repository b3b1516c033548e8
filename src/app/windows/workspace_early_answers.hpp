#pragma once
// What the workspace's first document carries from the start: the answers that decide its first
// screen (the account's, the language and the theme), asked once set-up has loaded the stores.

namespace tolvek::desktop {
class App;
}

namespace tolvek::app {

void prepare_workspace_early_answers(desktop::App& app);

}  // namespace tolvek::app
