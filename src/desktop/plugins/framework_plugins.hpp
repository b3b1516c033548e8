#pragma once
// Assembles the framework services behind the access table: called once at start, before the first
// window opens.

#include "base/result.hpp"
#include "desktop/plugins/opener.hpp"
#include "desktop/plugins/os_and_path_commands.hpp"

namespace tolvek::desktop {

class App;

struct FrameworkPluginOptions {
  UriLauncher launch = launch_default_for_uri;
  CrashReportSink crash_reports = report_client_sink();
};

// Installs the access table resolved from the configuration, registers the opener, os, path,
// global-shortcut, crash-report, event-listen, app, webview, resource, menu, tray, image and
// not-supported services, and manages the launch-at-login manager.
Status add_framework_plugins(App& app, FrameworkPluginOptions options = {});

}  // namespace tolvek::desktop
