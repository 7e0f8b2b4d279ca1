// The web view as the Windows back-end sees it: the few operations the shell needs of an engine,
// so that the engine is one file behind this interface (webview2_web_view.cpp;
// docs/windows-webview.md maps each operation to the WebView2 interfaces).
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace palomire {

// Engine-wide settings, fixed when the first view of a data folder is made.
struct WebViewEnvironment {
  std::filesystem::path data_folder;      // cookies, storage, caches; empty: the engine's default
  std::vector<std::string> browser_args;  // e.g. "--autoplay-policy=no-user-gesture-required"
};

// What a view reports to its window. Main thread.
class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // Before every top-level navigation (link, script, redirect); false cancels it.
  virtual bool navigation_starting(const std::string& url) = 0;
  // The top-level document was replaced by a new one (a load or a reload; not a change of
  // fragment or history state). WebView2: ContentLoading.
  virtual void document_started() = 0;
  // A download the page started ended (the engine's default destination is kept).
  virtual void download_finished(const std::string& url, bool success) = 0;
  // A message the page posted; `source` is the URL of the document that sent it.
  virtual void web_message_received(const std::string& source, const std::string& text) = 0;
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
};

// Makes the view inside `parent` (main thread).
Result<std::unique_ptr<WebView>> create_web_view(HWND parent, const WebViewEnvironment& environment,
                                                 WebViewHost& host);

}  // namespace palomire
