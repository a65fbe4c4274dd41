/*
 * Turns environment variables into one settings value. Each variable is fetched through a
 * caller-supplied lookup, so the same rules work on the process's environment or any other source.
 * Nothing is cached: every call looks the variables up afresh and keeps none of the returned
 * pointers.
 */
#include "platform/terminal_settings.h"

#include <cstdlib>
#include <string>

namespace kv::platform {
namespace {

bool SetAndNotEmpty(const char* value) { return value != nullptr && value[0] != '\0'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ESCDELAY as curses reads it: a number of milliseconds. Anything else keeps the default.
int EscapeWaitFrom(const char* value) {
  if (!SetAndNotEmpty(value)) return kDefaultEscapeWaitMs;
  long ms = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return kDefaultEscapeWaitMs;
    ms = ms * 10 + (*c - '0');
    // Capping at each digit keeps a long number from overflowing, while the loop still checks the
    // remaining characters: "99999" gives 10000, but "99999x" gives the default 100.
    if (ms > kMaxEscapeWaitMs) ms = kMaxEscapeWaitMs;
  }
  return static_cast<int>(ms);
}

}  // namespace

bool LocaleIsUtf8(std::string_view name) {
  // language_TERRITORY.codeset@modifier: only the codeset counts, spelt in any case, with or
  // without the hyphen.
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = name.substr(dot + 1);
  // Without an '@', find gives npos and the whole codeset stays; "en_GB.UTF-8@euro" is cut to
  // "UTF-8".
  codeset = codeset.substr(0, codeset.find('@'));
  std::string lower;
  for (char c : codeset) {
    if (c != '-') lower += Lower(c);
  }
  return lower == "utf8";
}

TerminalSettings TerminalSettingsFrom(const std::function<const char*(const char*)>& lookup) {
  TerminalSettings settings;
  const char* term = lookup("TERM");
  settings.can_draw = SetAndNotEmpty(term) && std::string_view(term) != "dumb";
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = lookup(name);
    if (SetAndNotEmpty(locale)) break;
    // An empty value counts as unset, so if the last name is empty too, locale ends null.
    locale = nullptr;
  }
  settings.utf8 = locale != nullptr && LocaleIsUtf8(locale);
  settings.colour = !SetAndNotEmpty(lookup("NO_COLOR"));
  settings.escape_wait_ms = EscapeWaitFrom(lookup("ESCDELAY"));
  return settings;
}

TerminalSettings TerminalSettingsFromEnvironment() {
  return TerminalSettingsFrom([](const char* name) { return std::getenv(name); });
}

}  // namespace kv::platform
