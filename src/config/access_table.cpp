// The access table shipped with the program: exactly these commands, from the client origin only.
#include "config/access_table.hpp"

#include <algorithm>
#include <array>

namespace palomire {
namespace {

// Turns a fixed list of command names into a table of grants and answers lookups against it. The
// table is built on first use, with the pattern "*" for each name. A lookup refuses a non-local
// origin before it reads any entry, then needs the exact command name and one window pattern that
// matches the label.
constexpr std::array<std::string_view, 22> kAllowedCommands = {
    "mark_title_bar_overlay",
    "open_new_window_cmd",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:notification|is_permission_granted",
    "plugin:notification|request_permission",
    "plugin:notification|notify",
    "plugin:process|exit",
    "plugin:process|restart",
    "plugin:shell|open",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:window|is_fullscreen",
    "plugin:window|start_dragging",
    "save_current_url",
    "set_menu_translations",
    "set_notifications_count",
    "set_window_title",
};

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative glob with backtracking to the last '*': linear in practice, no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star starts as an empty run; mark keeps the text position so that a later mismatch can
      // lengthen the run.
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Gives the last star one more character and resumes right after it. With "a*c" and "abc", b
      // fails against c, mark goes from 1 to 2, and c then matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // A pattern rest other than stars fails, as "main?" does against "main".
  return p == pattern.size();
}

bool AccessTable::admits(std::string_view command, std::string_view window_label,
                         OriginKind origin) const {
  if (origin != OriginKind::Local) return false;
  return std::any_of(allowed.begin(), allowed.end(), [&](const GrantEntry& entry) {
    return entry.command == command &&
           std::any_of(entry.window_patterns.begin(), entry.window_patterns.end(),
                       [&](const std::string& p) { return wildcard_match(p, window_label); });
  });
}

const AccessTable& built_in_access_table() {
  // Initialised once, even if threads race for the first call.
  static const AccessTable kTable = [] {
    AccessTable t;
    for (std::string_view command : kAllowedCommands)
      t.allowed.push_back(GrantEntry{std::string(command), {"*"}});
    return t;
  }();
  return kTable;
}

}  // namespace palomire
