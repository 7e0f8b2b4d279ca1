// The page behind the test runtime's web view, as the Windows tests drive and read it. The test
// runtime (fake_runtime.cpp) is built as a WebView2Loader.dll of its own, placed beside the test
// programs; the tests find the page of a window through its exported palomire_fake_page.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace palomire::fake_webview2 {

// What a frame found once the document-start scripts ran in it.
struct FrameFindings {
  int scripts_run = 0;     // scripts whose body ran
  std::string invoke_key;  // the invoke key, as a script of the frame would hold it
  bool transport = false;  // whether a script set up the web-message transport in the frame
};

class FakePage {
 public:
  // -- what the page does (main thread) --
  // Posts a string message, as window.chrome.webview.postMessage does, from the document shown.
  virtual void post(const std::string& text) = 0;
  // Posts a string message from a document at `source` (a frame of another origin, say).
  virtual void post_from(const std::string& source, const std::string& text) = 0;
  // Posts a message that is not a string (a JSON object).
  virtual void post_object(const std::string& json) = 0;
  // Follows a link; true when the navigation went ahead and a new document started.
  virtual bool follow_link(const std::string& url) = 0;
  // Reloads the document shown (as location.reload() does); true when a new document started.
  virtual bool reload() = 0;
  // Starts a download that ends (asynchronously, as the engine reports it) with `success`.
  virtual void download(const std::string& url, bool success) = 0;

  // -- what it saw --
  virtual std::string url() const = 0;
  virtual int documents_started() const = 0;
  // The document-start scripts, in the order added.
  virtual std::vector<std::string> document_scripts() const = 0;
  // The invoke key as the bridge script holds it in the top frame; empty before a document has
  // started or when no script gave it to the top frame.
  virtual std::string invoke_key() const = 0;
  // A child frame showing `url` is loaded into the document: the engine runs every
  // document-start script in it, as in the top frame.
  virtual FrameFindings load_child_frame(const std::string& url) const = 0;
  // Every message the program posted to the page, as JSON texts.
  virtual std::vector<std::string> received() const = 0;
  // The environment the view belongs to.
  virtual std::wstring data_folder() const = 0;
  virtual std::wstring browser_arguments() const = 0;
  virtual RECT bounds() const = 0;
  virtual bool visible() const = 0;
  virtual bool web_messages_enabled() const = 0;

 protected:
  ~FakePage() = default;
};

// Exported by the test runtime: the page of the view whose controller was made in `parent`
// (nullptr when there is none, or it was closed).
using FindPage = FakePage* (*)(HWND parent);
// Every call the binding made into the runtime, "Interface::Method", in order; a call to a
// method the runtime does not implement is recorded as "unimplemented Interface::Method".
using RuntimeCalls = std::vector<std::string> (*)();

}  // namespace palomire::fake_webview2
