// The whole program behind main: a command of the command line (src/cli), or the form
// (src/run) on the terminal or piped. Tests run it in a child process of their own.
#pragma once

namespace kv::app {

// Runs the program with its arguments; answers the exit code of a command (the form ends the
// program itself).
int RunProgram(int argc, char** argv);

}  // namespace kv::app
