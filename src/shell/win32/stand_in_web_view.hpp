// The web view of this Windows build. The engine's SDK and runtime cannot be had where it is
// built, so a stand-in takes its place: a child window inside the real top-level window that
// shows the address and hosts a scripted page. The page does what page script would do through
// the same paths an engine uses (document-start scripts, posted messages, navigations,
// downloads); tests script it through the hooks below.
#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"
#include "shell/win32/web_view.hpp"

namespace palomire {

class StandInWebView final : public WebView {
 public:
  StandInWebView(HWND parent, WebViewEnvironment environment, WebViewHost& host);
  ~StandInWebView() override;

  void add_script_at_document_start(const std::string& script) override;
  Result<void> navigate(const std::string& url) override;
  std::string current_url() const override { return m_url; }
  Result<void> post_message_json(const std::string& json) override;
  void set_bounds(const RECT& bounds) override;
  void set_visible(bool visible) override;

  // -- the scripted page (main thread) --
  // The page posts a message, as window.chrome.webview.postMessage does.
  void page_post(const std::string& text);
  // The page follows a link to `url` (subject to the host's navigation decision); true when it
  // went ahead and a new document started.
  bool page_navigate(const std::string& url);
  // A download the page started ends.
  void page_download(const std::string& url, bool success);
  // The invoke key, read from the bridge script as the page's own script would hold it; empty
  // before a document has started.
  std::string page_invoke_key() const;

  // -- what the page saw --
  const WebViewEnvironment& environment() const { return m_environment; }
  const std::vector<std::string>& document_scripts() const { return m_scripts; }
  int documents_started() const { return m_documents; }
  // Every message the program posted to the page, parsed.
  const std::vector<Json>& received() const { return m_received; }
  HWND hwnd() const { return m_hwnd; }

 private:
  static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void paint();
  void start_document(const std::string& url);

  WebViewEnvironment m_environment;
  WebViewHost& m_host;
  HWND m_hwnd = nullptr;
  std::vector<std::string> m_scripts;
  std::vector<Json> m_received;
  std::string m_url;
  int m_documents = 0;
};

}  // namespace palomire
