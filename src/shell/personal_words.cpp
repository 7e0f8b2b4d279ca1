// The personal word lists.
#include "shell/personal_words.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "base/atomic_file.hpp"
#include "base/known_folders.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace palomire {

namespace {

// Keeps one text file of words per language and edits it by reading it whole, changing the list
// and writing it back. add() checks the word, then updates each language's file, and notes in
// m_ignored the words that are there for this run only. forget_ignored(), which the destructor
// also runs, uses that set to take them out again.
std::filesystem::path list_of(const std::filesystem::path& folder, const std::string& language) {
  return folder / (language + ".dic");
}

std::vector<std::string> read_list(const std::filesystem::path& file) {
  std::vector<std::string> words;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return words;
  auto text = read_file_at_most(file, kMaxListBytes);
  if (!text) {
    log_warn(kSpellingLog, "{}", text.error_text());
    return words;
  }
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) words.push_back(line);
  return words;
}

Result<void> write_list(const std::filesystem::path& file, const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += w + "\n";
  // The same bound as in read_list, so that a list written here can be read back; past it the file
  // stays as it was.
  if (text.size() > kMaxListBytes) return fail("the personal word list is full");
  return write_file_atomically(file, text);
}

}  // namespace

Result<std::string> personal_word(std::string_view text) {
  if (text.empty() || text.size() > kMaxWordBytes) return fail("not a word");
  if (!is_valid_utf8(text)) return fail("not a word");
  // The bytes must be unsigned: where char is signed, the 0xC3 that starts "é" would be -61 and
  // fail the <= 0x20 test. A line feed has to be refused because it would split the word into two
  // entries.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return fail("not a word");
  return std::string(text);
}

PersonalWords::~PersonalWords() { forget_ignored(); }

// The languages are handled in turn and the first failed write ends the call; lists written before
// it keep the word.
Result<void> PersonalWords::add(std::string_view text, const std::vector<std::string>& languages,
                                bool for_this_run) {
  auto word = personal_word(text);
  if (!word) return std::unexpected(word.error());
  if (auto made = create_private_folder(m_folder); !made) return made;
  for (const std::string& language : languages) {
    const auto file = list_of(m_folder, language);
    std::vector<std::string> words = read_list(file);
    const bool there = std::find(words.begin(), words.end(), *word) != words.end();
    if (!there) {
      words.push_back(*word);
      if (auto r = write_list(file, words); !r) return r;
    }
    if (for_this_run) {
      // A word the list held before stays there after the run.
      if (!there) m_ignored.emplace(language, *word);
    } else {
      m_learned.emplace(language, *word);
      // A word ignored earlier and now learned must leave the set, or forget_ignored() would take
      // it out of the file.
      m_ignored.erase({language, *word});
    }
  }
  return ok();
}

bool PersonalWords::holds(std::string_view word, const std::string& language) const {
  const auto words = read_list(list_of(m_folder, language));
  return std::find(words.begin(), words.end(), word) != words.end();
}

void PersonalWords::forget_ignored() {
  std::map<std::string, std::set<std::string>> by_language;
  for (const auto& [language, word] : m_ignored) by_language[language].insert(word);
  // Cleared before the files are written: a second call, such as the destructor's after an
  // explicit one, finds nothing to do, and a failed write is logged but not tried again.
  m_ignored.clear();
  for (const auto& entry : by_language) {
    const std::set<std::string>& gone = entry.second;
    const auto file = list_of(m_folder, entry.first);
    std::vector<std::string> words = read_list(file);
    std::erase_if(words, [&gone](const std::string& w) { return gone.contains(w); });
    if (auto r = write_list(file, words); !r)
      log_warn(kSpellingLog, "cannot write {}: {}", file.string(), r.error_text());
  }
}

}  // namespace palomire
