// The build-time command access table and the program's own permission catalogue.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace palomire {

enum class OriginKind { Local, Remote };

struct GrantEntry {
  std::string command;
  OriginKind origin = OriginKind::Local;
  std::vector<std::string> window_patterns;   // wildcard patterns ('*' any run, '?' one char)
  std::vector<std::string> webview_patterns;  // empty in this program
};

struct AccessTable {
  std::vector<GrantEntry> allowed;  // sorted by command
  std::vector<GrantEntry> denied;   // empty in this program
  // The entries that admit `command` for this caller; empty means refused.
  std::vector<const GrantEntry*> resolve(std::string_view command, std::string_view window_label,
                                         std::string_view webview_label, OriginKind origin) const;
  // True when a denied entry matches.
  bool denies(std::string_view command, OriginKind origin) const;
};

struct Permission {
  std::string identifier;  // "allow-set-window-title"
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// The 22 commands admitted from the client origin in every window.
const AccessTable& built_in_access_table();
// One allowing and one denying permission per command of the program (12 in all). Fixed by the
// build beside the table; only the table is consulted at run time.
const std::vector<Permission>& program_permission_catalogue();
// Wildcard match of a window label against a pattern.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace palomire
