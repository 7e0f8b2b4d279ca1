// Client windows: creation with the URL policy, the close handling and the program's constants.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/url.hpp"
#include "config/product.hpp"
#include "shell/shell.hpp"

namespace palomire {

inline constexpr std::string_view kShellMarkerVersion = "2.12.2";

// Whether `url` (absolute, any text) passes the client URL policy: http or https, and the origin
// of the client base URL (default ports counted).
bool client_url_policy(std::string_view url, const Url& client_base_url);

// Who asked for a client window: the program (start-up, tray, a second launch, the client's
// command) or a page's request for a new window, which counts against the shell's cap.
enum class ClientWindowCause { Program, PageRequest };

// Any thread. Resolves `requested` against the client base URL, applies the policy and opens a
// new client window; error texts "Disallowed app URL: …" or the shell's.
// Hidden: the window starts hidden (started hidden in the tray, which brings it up).
enum class WindowStart { Shown, Hidden };
Result<std::shared_ptr<Window>> create_client_window(
    App& app, std::string_view requested, ClientWindowCause cause = ClientWindowCause::Program,
    WindowStart start = WindowStart::Shown);

// The window-event listener's close handling (main thread).
void close_handling(App& app, Window& window, const WindowEvent& event);

// The label of the first client window the setup step opened (the main window), if any.
std::string main_window_label(App& app);

}  // namespace palomire
