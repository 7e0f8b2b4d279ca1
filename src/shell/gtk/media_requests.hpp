// Camera, microphone and screen-share requests of a client window's page: granted, refused, or
// asked once with a dialog of the program's, the answer kept per kind across runs.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/settings.hpp"

namespace palomire {

// Answers `request` if it is one for capture devices or their list (then true); other requests
// are left to the caller. `from_client`: the page shown is the client's. `preferences` outlives
// any dialog (the application owns it).
bool answer_media_request(GtkWindow* parent, WebKitPermissionRequest* request, bool from_client,
                          Settings& preferences, const std::string& product_name);

}  // namespace palomire
