#pragma once
// Test data for the compressors and streams: English-like text made from a word
// list, pseudo-random bytes, and English prose read from the system's licence texts.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qvn::test {

inline uint32_t NextRandom(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 24;
}

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed = 7) {
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(NextRandom(seed));
  return out;
}

// Sentences of common English words with punctuation and line breaks.
inline std::vector<uint8_t> TextLike(size_t n, uint32_t seed = 11) {
  static const char* const kWords[] = {
      "the",     "of",      "and",     "to",     "in",     "a",       "is",     "that",   "for",
      "it",      "as",      "was",     "with",   "be",     "by",      "on",     "not",    "he",
      "this",    "are",     "or",      "his",    "from",   "at",      "which",  "but",    "have",
      "an",      "had",     "they",    "you",    "were",   "their",   "one",    "all",    "we",
      "can",     "her",     "has",     "there",  "been",   "if",      "more",   "when",   "will",
      "would",   "who",     "so",      "no",     "pupil",  "payment", "school", "month",  "teacher",
      "record",  "amount",  "date",    "table",  "window", "river",   "garden", "winter", "summer",
      "morning", "evening", "village", "market", "letter", "country", "people"};
  constexpr size_t kCount = sizeof(kWords) / sizeof(kWords[0]);
  std::string text;
  size_t inSentence = 0;
  while (text.size() < n) {
    std::string word = kWords[NextRandom(seed) % kCount];
    if (inSentence == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    text += word;
    if (++inSentence > 5 + NextRandom(seed) % 10) {
      text += NextRandom(seed) % 4 == 0 ? ".\n" : ". ";
      inSentence = 0;
    } else {
      text += NextRandom(seed) % 9 == 0 ? ", " : " ";
    }
  }
  text.resize(n);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The English licence texts of the system concatenated (a few hundred
// kilobytes); empty when they are not installed.
inline std::vector<uint8_t> EnglishProse() {
  static const char* const kFiles[] = {"Apache-2.0", "Artistic", "BSD",     "CC0-1.0", "GFDL-1.2",
                                       "GFDL-1.3",   "GPL-1",    "GPL-2",   "GPL-3",   "LGPL-2",
                                       "LGPL-2.1",   "LGPL-3",   "MPL-1.1", "MPL-2.0"};
  std::vector<uint8_t> out;
  for (const char* name : kFiles) {
    std::ifstream in(std::string("/usr/share/common-licenses/") + name, std::ios::binary);
    out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

}  // namespace qvn::test
