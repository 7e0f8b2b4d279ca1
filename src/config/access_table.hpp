// The build-time command access table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace palomire {

// Whether a request comes from a page of the client's own origin.
enum class OriginKind { Local, Remote };

// One command that pages of the client's own origin may call, in the windows whose label matches
// one of the patterns.
struct GrantEntry {
  std::string command;
  std::vector<std::string> window_patterns;  // wildcard patterns ('*' any run, '?' one char)
};

struct AccessTable {
  std::vector<GrantEntry> allowed;  // sorted by command
  // Whether a page of this origin kind, in the window labelled `window_label`, may call
  // `command`: an entry for it matches the label, and the page is of the client's own origin
  // (nothing is granted to other origins).
  bool admits(std::string_view command, std::string_view window_label, OriginKind origin) const;
};

// The 22 commands admitted from the client origin in every window.
const AccessTable& built_in_access_table();
// Wildcard match of a window label against a pattern.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace palomire
