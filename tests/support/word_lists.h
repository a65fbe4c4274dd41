// Word lists for tests of the merge: every kind of record the dictionary file has.
#pragma once

#include <random>
#include <set>
#include <string>
#include <vector>

namespace kv::test_support {

// `count` distinct words, ascending, that give every kind of record: runs of equal letters
// (pairs), suffixes longer than seven bytes, prefixes shared past 14 characters, words of one to
// three characters (their keys are padded), words spread over many blocks and into the last
// ones. Never the word "~" alone, which would read as the end of a dictionary.
inline std::vector<std::string> RandomWords(std::mt19937& random, int count) {
  const std::vector<std::string> stems = {
      "",     "a", "ab",   "abou", "about", "cow", "cowb", "far",
      "far-", "m", "zeds", "zedz", "zz",    "~",   "\x7f", "mmmmmmmmmmmmmmmm"};
  const std::string letters = "aabbmz-e";
  std::set<std::string> words;
  while (static_cast<int>(words.size()) < count) {
    std::string w = stems[random() % stems.size()];
    const int tail = static_cast<int>(random() % 4 == 0 ? random() % 40 : random() % 8);
    for (int i = 0; i < tail && w.size() < 50; ++i) w += letters[random() % letters.size()];
    if (!w.empty() && w != "~") words.insert(w);
  }
  return {words.begin(), words.end()};
}

}  // namespace kv::test_support
