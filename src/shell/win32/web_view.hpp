// The web view as the Windows back-end sees it: the few operations the shell needs of an engine,
// so that the engine is one file behind this interface (webview2_web_view.cpp;
// docs/windows-webview.md maps each operation to the WebView2 interfaces).
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace palomire {

// Engine-wide settings, fixed when the first view of a data folder is made.
struct WebViewEnvironment {
  std::filesystem::path data_folder;      // cookies, storage, caches; empty: the engine's default
  std::vector<std::string> browser_args;  // e.g. "--autoplay-policy=no-user-gesture-required"
  bool developer_tools = false;           // the engine's developer tools (debug builds)
};

// A page's request for a new window (window.open, a link with a target, a middle click): the
// engine opens none, whatever the host does with it.
struct PopupRequest {
  std::string url;
  bool user_initiated = false;  // the engine saw a user gesture for it
  // The URL of the document in the frame that asked; empty when the engine cannot say.
  std::string source_frame_url;
};

// Camera and microphone, as a page asks for them.
struct MediaPermissionRequest {
  std::string url;  // of the document that asks
  bool camera = false;
  bool microphone = false;
  bool user_initiated = false;
};

// How a top-level navigation ended.
enum class LoadOutcome {
  Loaded,
  Unreachable,  // the page could not be reached (no network, no server, TLS, timeout)
  NotMade,      // it did not happen (cancelled by the rule, replaced, a download)
};

// Why the page the view showed is gone or stuck.
enum class PageFailure {
  RendererExited,  // its renderer process ended (a crash, a kill, out of memory)
  Unresponsive,    // its renderer no longer answers
};

// What a view reports to its window. Main thread.
class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // Before every top-level navigation (link, script, redirect); false cancels it. Not asked for
  // the view's own pages (show_own_page).
  // `user_initiated`: the user started it (a click on a link), not a script or a redirect.
  virtual bool navigation_starting(const std::string& url, bool user_initiated) = 0;
  // The top-level document was replaced by a new one (a load or a reload; not a change of
  // fragment or history state). WebView2: ContentLoading.
  virtual void document_started() = 0;
  // A top-level navigation ended; `error_status` is the engine's reason when it failed.
  virtual void navigation_completed(LoadOutcome outcome, int error_status) = 0;
  // A download the page started ended (saved under a free name, or cancelled when none could be
  // made: reported failed).
  virtual void download_finished(const std::string& url, bool success) = 0;
  // A message the page posted; `source` is the URL of the document that sent it.
  virtual void web_message_received(const std::string& source, const std::string& text) = 0;
  virtual void new_window_requested(const PopupRequest& request) = 0;
  // The page asks for capture; `answer(true)` grants it. Called at most once per request, maybe
  // later (a question to the user); an unanswered request is refused when the view goes.
  virtual void media_permission_requested(const MediaPermissionRequest& request,
                                          std::function<void(bool)> answer) = 0;
  virtual void page_failed(PageFailure failure) = 0;
  // A key went down while the page had the focus, before the page sees it: true takes it (the
  // page never does). Modifier states as GetKeyState reads them.
  virtual bool key_pressed(UINT virtual_key, bool control, bool shift, bool alt) = 0;
  // The view could not be made (asynchronously, after create_web_view returned); it shows
  // nothing and its operations do nothing until retry_creation.
  virtual void view_failed(const std::string& text) = 0;
};

class WebView {
 public:
  virtual ~WebView() = default;
  // Runs before any of the page's scripts, for every new document, in every frame (child frames of
  // other origins included: the engine gives no choice); scripts run in the order they were added.
  // The window keeps the shell's scripts to the client's top frame (client_top_frame_only).
  virtual void add_script_at_document_start(const std::string& script) = 0;
  virtual Result<void> navigate(const std::string& url) = 0;
  // The URL of the document shown, in standard serialisation.
  virtual std::string current_url() const = 0;
  // Delivers a JSON message to the page's message listener.
  virtual Result<void> post_message_json(const std::string& json) = 0;
  // Fills the window's client area.
  virtual void set_bounds(const RECT& bounds) = 0;
  virtual void set_visible(bool visible) = 0;
  // Reloads the document shown (`bypass_cache`: everything fetched anew).
  virtual void reload(bool bypass_cache) = 0;
  // Shows a page of the program's own (HTML, no scripts of the shell, of no origin) in place of
  // the client's; its links navigate as the page's do, through the navigation rule.
  virtual void show_own_page(const std::string& html) = 0;
  virtual void set_zoom(double factor) = 0;
  // What the view shows where the page draws nothing (and before it draws), as 0x00BBGGRR.
  virtual void set_background(COLORREF color) = 0;
  // Gives the keyboard focus to the page.
  virtual void focus() = 0;
  // The window moved (or changed DPI): the engine's pop-up parts (drop-down lists, dialogs) open
  // at the new place.
  virtual void parent_moved() = 0;
  // After view_failed: tries to make the view again, with every call made so far.
  virtual void retry_creation() = 0;
};

// Makes the view inside `parent` (main thread).
Result<std::unique_ptr<WebView>> create_web_view(HWND parent, const WebViewEnvironment& environment,
                                                 WebViewHost& host);

}  // namespace palomire
