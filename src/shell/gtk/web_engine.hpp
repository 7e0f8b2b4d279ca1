// The web engine's process-wide side: one web context per data folder (cookies, storage and
// caches kept across runs), the compositing policy, and the test builds' certificate authority.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/settings.hpp"

namespace palomire {

// Whether the engine should composite with GL: only where a GPU render node is usable. Without
// one, GL would run on the CPU (llvmpipe) and cost memory and time for nothing. Decided once.
WebKitHardwareAccelerationPolicy choose_acceleration_policy();

// The spell checker's languages from the locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG):
// "de_DE.UTF-8" becomes "de_DE"; English where the locale names none.
std::vector<std::string> locale_spelling_languages();
// The dictionaries installed for the engine's checker (hunspell's folders), sorted, at most 200.
std::vector<std::string> installed_dictionaries();
// A proxy URL with the user name and password in it, for the engine and GLib ("" when none).
std::string proxy_url_with_credentials(const ProxySettings& proxy);

// Where the spell checker's personal word lists are (the roaming folder's "spelling"; empty
// when it cannot be named).
std::filesystem::path personal_words_folder();

// Main thread, before GTK starts and before any other thread exists: without GPU compositing,
// the engine is told not to set up its DMA-BUF renderer either (which would load the GL drivers
// into every process only to find them unaccelerated). A value the user set is left alone.
void prepare_engine_environment();

class WebEngine {
 public:
  struct Options {
    std::string identifier;             // the program's, for the default cache folder
    std::string test_ca_path;           // test builds: PEM authority trusted for trusted_host only
    std::string trusted_host;           // the client origin's host
    bool mock_capture_devices = false;  // test builds: the engine's made-up capture devices
  };
  explicit WebEngine(Options options);
  ~WebEngine();
  WebEngine(const WebEngine&) = delete;
  WebEngine& operator=(const WebEngine&) = delete;

  // The context for web views keeping their data in data_folder (empty: the engine's default
  // folders). Views share a context, so every window sees the same cookies and storage.
  WebKitWebContext* context_for(const std::filesystem::path& data_folder);
  WebKitHardwareAccelerationPolicy acceleration_policy() const {
    return choose_acceleration_policy();
  }
  // Spell checking and its dictionaries wait for a field to type in: from the first focus of
  // one in a top-frame document of a view with this content manager on, every context checks
  // spelling in the chosen languages. Views made after that are not watched.
  void watch_for_typing(WebKitUserContentManager* content);
  // Spell checking on in every context, now and later (main thread; once is enough).
  void start_spell_checking();

  // What every client page gets: real-time media (calls) and media capture.
  void apply_page_settings(WebKitSettings* settings) const;
  // The spell checker's languages in every context, now and later (empty: the locale's); they
  // apply once spell checking has started (see watch_for_typing).
  void set_spelling_languages(std::vector<std::string> languages);
  // The proxy of every context, now and later (main thread): the desktop's, none, or one.
  void set_proxy(const ProxySettings& proxy);

  // Before a load of `url` (main thread): in test builds with a certificate authority, the
  // server's certificate for the trusted host is checked against it and allowed.
  void before_load(WebKitWebContext* context, const std::string& url);
  // A load that failed on the certificate: true (and the certificate is allowed for the host)
  // when the test authority vouches for it, so that the caller may load again.
  bool trust_if_vouched(WebKitWebContext* context, const std::string& host,
                        GTlsCertificate* certificate);

  // At the program's end, once no web view is left (main thread): drops the contexts and runs
  // the main loop until the engine's helper processes have ended (they write cookies and
  // storage out as they end), for at most `limit`; then takes group and other access from
  // what they wrote.
  void shutdown(std::chrono::milliseconds limit = std::chrono::seconds(3));

  // Called with each download the engine starts in any of the contexts.
  void on_download(std::function<void(WebKitDownload*)> handler) {
    m_download_handler = std::move(handler);
  }

 private:
  WebKitWebContext* make_context(const std::filesystem::path& data_folder);
  void apply_spelling(WebKitWebContext* context);
  void apply_proxy(WebKitWebContext* context) const;
  GTlsDatabase* test_database();

  Options m_options;
  std::map<std::filesystem::path, GObjectPtr<WebKitWebContext>> m_contexts;
  GObjectPtr<GTlsDatabase> m_test_database;
  bool m_test_database_failed = false;
  std::map<WebKitWebContext*, bool> m_trusted;  // context -> the host's certificate is allowed
  std::function<void(WebKitDownload*)> m_download_handler;
  std::vector<std::filesystem::path> m_private_folders;  // the contexts' data and cache folders
  std::vector<std::string> m_spelling_languages;
  ProxySettings m_proxy;
  bool m_spelling_on = false;  // spell checking was needed: every context checks
};

}  // namespace palomire
