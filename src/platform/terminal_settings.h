// What the environment says about the terminal, as the terminal front end honours it. Only the
// terminal front end reads these variables; nothing above platform/ reads the environment.
//
//   TERM      unset, empty or "dumb": a terminal that cannot be drawn on (no cursor moves)
//   LC_ALL, LC_CTYPE, LANG
//             the first one set and not empty names the locale; its character set is UTF-8
//             when the name says so ("en_GB.UTF-8", "C.utf8"); any other locale, and none,
//             is taken as a terminal that shows 7-bit characters only
//   NO_COLOR  set and not empty: no colours, only plain, bold and reverse
//   ESCDELAY  how long, in milliseconds, a lone ESC waits for the rest of a key's sequence
//             (curses programs read the same variable)
#pragma once

#include <functional>
#include <string_view>

namespace kv::platform {

// The wait for the rest of an escape sequence: long enough for a sequence split by a slow
// link (ssh, a busy machine), short enough that Esc alone still answers at once to the eye.
inline constexpr int kDefaultEscapeWaitMs = 100;
inline constexpr int kMaxEscapeWaitMs = 10000;

struct TerminalSettings {
  bool can_draw = true;  // TERM names a terminal whose cursor can be moved
  bool utf8 = true;      // the locale's character set is UTF-8
  bool colour = true;    // NO_COLOR is not set
  int escape_wait_ms = kDefaultEscapeWaitMs;
};

// The settings from the variables as `lookup` gives them (nullptr: not set).
TerminalSettings TerminalSettingsFrom(const std::function<const char*(const char*)>& lookup);
// The settings from the process's environment.
TerminalSettings TerminalSettingsFromEnvironment();

// Whether a locale name (as in LANG) names a UTF-8 character set.
bool LocaleIsUtf8(std::string_view name);

}  // namespace kv::platform
