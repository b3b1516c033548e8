#pragma once

namespace tolvek::app {

// Runs the program for the command line it was started with and returns the process exit code.
int run(int argc, char** argv);

}  // namespace tolvek::app
