// A fresh start for tests that drive the dictionary reader and writer directly.
#pragma once

#include "run/run_state.h"
#include "files/file.h"
#include "platform/headless.h"
#include "platform/pc.h"
#include "screen/console.h"
#include "screen/video.h"

namespace kv::test_support {

// A fresh headless PC, console, screen and run state, with no file fault armed.
inline void StartFreshRun() {
  platform::StartHeadless();
  files::ClearFileFaults();
  screen::ConsoleStart();
  screen::ScreenSetup();
  run::ResetRunState();
}

}  // namespace kv::test_support
