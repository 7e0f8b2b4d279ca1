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

// How a download the page starts goes.
enum class DownloadOutcome {
  Completed,
  Interrupted,          // ends interrupted, not resumable
  ResumedAndCompleted,  // interrupted (resumable) first, then completed
  Pending,              // stays in progress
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
  // Follows a link as a script does; true when the navigation went ahead and a new document
  // started.
  virtual bool follow_link(const std::string& url) = 0;
  // The user clicks a link in the top frame (the navigation is user-initiated).
  virtual bool click_link(const std::string& url) = 0;
  // Reloads the document shown (as location.reload() does); true when a new document started.
  virtual bool reload() = 0;
  // Starts a download that ends (asynchronously, as the engine reports it) with `success`.
  virtual void download(const std::string& url, bool success) = 0;
  virtual void download_with(const std::string& url, DownloadOutcome outcome) = 0;
  // The engine proposes to save each download (its ResultFilePath) as the name the URL ends
  // with in this folder; until one is set, in a folder of the test runtime's own under the
  // temporary folder. When a download completes, the runtime writes its content (the URL for
  // the two above) into "<file>.crdownload" beside the file the host left in ResultFilePath and
  // moves it over that file, replacing what is there, as the engine does with a file the host
  // chose. A download the host cancelled writes nothing and never changes state.
  virtual void propose_downloads_in(const std::wstring& folder) = 0;
  // Starts a download proposed as `name` that completes with `content`; returns the file the
  // host left in ResultFilePath (empty when it cancelled the download).
  virtual std::wstring download_file(const std::string& url, const std::string& name,
                                     const std::string& content) = 0;
  // StateChanged handlers still registered on the downloads this page started.
  virtual int download_handlers() const = 0;
  // A link whose address the engine cannot give (get_Uri fails); true when it went ahead.
  virtual bool follow_unreadable_link() = 0;
  // The next navigation that goes ahead fails with this COREWEBVIEW2_WEB_ERROR_STATUS (no
  // document starts); 0: they succeed again.
  virtual void fail_loads(int error_status) = 0;
  // window.open or a link with a target, from the frame showing `frame_url` (empty: the runtime
  // cannot say, as before ICoreWebView2NewWindowRequestedEventArgs3). True when the host set
  // Handled; otherwise the runtime opened a window of its own (counted by runtime_windows).
  virtual bool request_new_window(const std::string& url, bool user_initiated,
                                  const std::string& frame_url) = 0;
  virtual int runtime_windows() const = 0;
  // A capture request (COREWEBVIEW2_PERMISSION_KIND) from the document at `url`; its state
  // (COREWEBVIEW2_PERMISSION_STATE) once answered, asked with permission_state(id).
  virtual int request_permission(int kind, const std::string& url) = 0;
  // -1 while unanswered.
  virtual int permission_state(int id) const = 0;
  // The engine's process of this kind (COREWEBVIEW2_PROCESS_FAILED_KIND) fails. For the browser
  // process every view of the environment goes with it.
  virtual void fail_process(int kind) = 0;
  // The environment announces a newer runtime (NewBrowserVersionAvailable).
  virtual void announce_new_runtime() = 0;
  // A key goes down while the page has the focus; true when the host handled it.
  virtual bool press_key(unsigned virtual_key) = 0;
  // The engine's context menu opens with items of these names; the names left once the host
  // has seen it.
  virtual std::vector<std::string> open_context_menu(const std::vector<std::string>& names) = 0;
  // The program's own page shown with NavigateToString, while it is shown; empty otherwise.
  virtual std::string own_page() const = 0;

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
  virtual bool status_bar_enabled() const = 0;
  virtual bool dev_tools_enabled() const = 0;
  virtual bool browser_accelerator_keys_enabled() const = 0;
  virtual double zoom() const = 0;
  virtual unsigned background() const = 0;  // 0xAARRGGBB
  virtual int focus_moves() const = 0;
  virtual int position_notifications() const = 0;
  virtual int reloads() const = 0;

 protected:
  ~FakePage() = default;
};

// Exported by the test runtime: the page of the view whose controller was made in `parent`
// (nullptr when there is none, or it was closed).
using FindPage = FakePage* (*)(HWND parent);
// Every call the binding made into the runtime, "Interface::Method", in order; a call to a
// method the runtime does not implement is recorded as "unimplemented Interface::Method".
using RuntimeCalls = std::vector<std::string> (*)();
// Environments and controllers alive now (made by the runtime and not yet released).
struct LiveObjects {
  int environments = 0;
  int controllers = 0;
};
using CountLive = LiveObjects (*)();
// The next controller creation fails (asynchronously) with `hr`; S_OK: they succeed again.
using FailControllers = void (*)(HRESULT hr);

}  // namespace palomire::fake_webview2
