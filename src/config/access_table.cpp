// The access table shipped with the program: exactly these commands, from the client origin only.
#include "config/access_table.hpp"

#include <algorithm>
#include <array>

namespace palomire {
namespace {

// Holds the fixed list of admitted commands and answers lookups against a table built from it.
// resolve reads only the allowed entries and denies only the denied ones, so a caller must ask
// both for a denial to count. Window and webview labels are compared with an entry's patterns
// through wildcard_match, while command and origin must be equal. The permission catalogue is
// built separately, from the shorter list of the program's own commands, and takes no part in
// lookups.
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

// Separate from kAllowedCommands: a command added only here gets catalogue entries but is not
// admitted.
constexpr std::array<std::string_view, 6> kProgramCommands = {
    "mark_title_bar_overlay", "open_new_window_cmd",     "save_current_url",
    "set_menu_translations",  "set_notifications_count", "set_window_title",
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
      // Remembers where the star is and where its run starts in the text; the run begins empty.
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching resumes after it. With
      // "a*c" and "abcc" the star first takes "b", then "bc", and the final "c" ends the match.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Text left over was handled in the loop; pattern left over, other than stars, means no match.
  return p == pattern.size();
}

// The pointers refer into `allowed`, so they are valid only while the table lives and that vector
// is unchanged.
std::vector<const GrantEntry*> AccessTable::resolve(std::string_view command,
                                                    std::string_view window_label,
                                                    std::string_view webview_label,
                                                    OriginKind origin) const {
  std::vector<const GrantEntry*> found;
  for (const GrantEntry& entry : allowed) {
    if (entry.command != command || entry.origin != origin) continue;
    bool window_ok =
        std::any_of(entry.window_patterns.begin(), entry.window_patterns.end(),
                    [&](const std::string& p) { return wildcard_match(p, window_label); });
    bool webview_ok =
        std::any_of(entry.webview_patterns.begin(), entry.webview_patterns.end(),
                    [&](const std::string& p) { return wildcard_match(p, webview_label); });
    // Either label is enough. An empty pattern list matches nothing, so the built-in entries,
    // which have no webview patterns, are admitted through the window label alone.
    if (window_ok || webview_ok) found.push_back(&entry);
  }
  return found;
}

// Patterns are not consulted: a denied entry applies to its command and origin whatever the
// window.
bool AccessTable::denies(std::string_view command, OriginKind origin) const {
  return std::any_of(denied.begin(), denied.end(), [&](const GrantEntry& e) {
    return e.command == command && e.origin == origin;
  });
}

// Built on the first call and kept for the rest of the run, so entries returned by resolve on this
// table stay valid.
const AccessTable& built_in_access_table() {
  static const AccessTable kTable = [] {
    AccessTable t;
    for (std::string_view command : kAllowedCommands)
      t.allowed.push_back(GrantEntry{std::string(command), OriginKind::Local, {"*"}, {}});
    return t;
  }();
  return kTable;
}

const std::vector<Permission>& program_permission_catalogue() {
  static const std::vector<Permission> kCatalogue = [] {
    std::vector<Permission> out;
    for (std::string_view command : kProgramCommands) {
      std::string hyphenated(command);
      std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
      // Only the identifier is hyphenated: "save_current_url" gives "allow-save-current-url",
      // while the listed command keeps its underscores.
      out.push_back(Permission{"allow-" + hyphenated, {std::string(command)}, {}});
      out.push_back(Permission{"deny-" + hyphenated, {}, {std::string(command)}});
    }
    return out;
  }();
  return kCatalogue;
}

}  // namespace palomire
