// The user's own words for the spell checker, kept with the preferences: one word list per
// language ("<folder>/<language>.dic", one word a line, the checker's own format, which it reads
// again when the file changes). "Learn" adds a word for good; "Ignore" adds it for this run only
// and the program takes it out again at its end. Back-end neutral; main thread.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace palomire {

// The log target of the spell checker's records, in every back-end.
inline constexpr std::string_view kSpellingLog = "shell::spelling";

// A word as the lists take it: 1 to kMaxWordBytes bytes of UTF-8 without white space or
// control characters; fails with a plain text.
Result<std::string> personal_word(std::string_view text);
inline constexpr std::size_t kMaxWordBytes = 100;
inline constexpr std::size_t kMaxListBytes = 1024UL * 1024;

class PersonalWords {
 public:
  explicit PersonalWords(std::filesystem::path folder) : m_folder(std::move(folder)) {}
  ~PersonalWords();  // takes the ignored words out again
  PersonalWords(const PersonalWords&) = delete;
  PersonalWords& operator=(const PersonalWords&) = delete;

  const std::filesystem::path& folder() const { return m_folder; }
  // Adds `word` to the list of each language (once); `for_this_run`: removed again at the end.
  Result<void> add(std::string_view word, const std::vector<std::string>& languages,
                   bool for_this_run);
  // Whether the list of `language` holds `word`.
  bool holds(std::string_view word, const std::string& language) const;
  // Takes the words ignored in this run out of the lists (learned ones stay).
  void forget_ignored();

 private:
  std::filesystem::path m_folder;
  std::set<std::pair<std::string, std::string>> m_ignored;  // language, word
  std::set<std::pair<std::string, std::string>> m_learned;
};

}  // namespace palomire
