// The notification service ("notification"): desktop notifications for the page, and the page
// script that puts the page's web-notification interface on top of it.
#pragma once

#include "shell/shell.hpp"

namespace palomire {

class NotificationService final : public Service {
 public:
  std::string_view name() const override { return "notification"; }
  // is_permission_granted -> true; request_permission -> "granted"; notify {"options": {...}}.
  CommandTable commands() override;
  std::vector<std::string> page_scripts(const App& app) const override;
};

// The notification that `options` (the page's object) asks for; a missing title is replaced by
// `default_title`. Fields the desktop cannot show are accepted and ignored.
Result<NotificationRequest> decode_notification(const Invocation& inv,
                                                std::string_view default_title);

}  // namespace palomire
