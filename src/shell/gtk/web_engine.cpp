// Web contexts, compositing policy and the test authority.
#include "shell/gtk/web_engine.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "base/file_descriptor_linux.hpp"
#include "base/known_folders.hpp"
#include "base/log.hpp"
#include "config/product.hpp"
#include "shell/gtk/gtk_log.hpp"

namespace palomire {
namespace {

// The engine's own subfolder of the data and cache folders.
constexpr const char* kEngineFolder = "webkit";
// The spell checker's channel and the script world it is heard in (see watch_for_typing).
constexpr const char* kSpellingWorld = "palomire-typing";
constexpr const char* kSpellingHandler = "typing";
// In every top-frame document, apart from the page's own scripts: the first focus of a field
// one can type in is told once. The message carries nothing.
constexpr const char* kSpellingScript = R"JS((() => {
  const editable = (node) => node instanceof HTMLTextAreaElement ||
      node instanceof HTMLInputElement || (node instanceof HTMLElement && node.isContentEditable);
  const seen = (event) => {
    if (!editable(event.target)) return;
    removeEventListener('focusin', seen, true);
    window.webkit.messageHandlers.typing.postMessage(null);
  };
  addEventListener('focusin', seen, true);
})();)JS";

bool render_node_usable() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) {
      if (const FileDescriptor fd(open(entry.path().c_str(), O_RDWR | O_CLOEXEC)); fd) return true;
    }
  }
  return false;
}

// Whether a child of this process is one of the engine's (network, web or GPU process) and has
// not ended yet. The engine starts them itself and names no process ids, so /proc tells.
bool engine_processes_running() {
  const std::string self = std::to_string(getpid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.front() < '0' || name.front() > '9') continue;
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    if (!std::getline(file, stat)) continue;
    // pid (comm) state ppid ...: comm may hold spaces and parentheses, so the last ')' ends it.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self && state != "Z" && stat.compare(open + 1, 6, "WebKit") == 0) return true;
  }
  return false;
}

struct HostPort {
  std::string host;
  int port = 0;
};

std::optional<HostPort> https_host_of(const std::string& url) {
  GOwned<GUri, g_uri_unref> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri || g_strcmp0(g_uri_get_scheme(uri.get()), "https") != 0 || !g_uri_get_host(uri.get()))
    return std::nullopt;
  const int port = g_uri_get_port(uri.get());
  return HostPort{g_uri_get_host(uri.get()), port > 0 ? port : 443};
}

}  // namespace

std::vector<std::string> locale_spelling_languages() {
  std::vector<std::string> out;
  for (const char* const* name = g_get_language_names(); *name; ++name) {
    std::string language(*name);
    language = language.substr(0, language.find_first_of(".@"));
    if (language.empty() || language == "C" || language == "POSIX") continue;
    if (std::find(out.begin(), out.end(), language) == out.end()) out.push_back(language);
  }
  if (out.empty()) out.push_back("en_US");
  return out;
}

std::vector<std::string> installed_dictionaries() {
  constexpr std::size_t kMaxDictionaries = 200;
  constexpr std::size_t kMaxEntries = 5000;
  std::vector<std::filesystem::path> folders = {"/usr/share/hunspell", "/usr/share/myspell",
                                                "/usr/share/myspell/dicts"};
  folders.push_back(std::filesystem::path(g_get_user_data_dir()) / "hunspell");
  std::vector<std::string> out;
  std::size_t seen = 0;
  for (const auto& folder : folders) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator() && seen < kMaxEntries;
         it.increment(ec), ++seen) {
      const auto& path = it->path();
      if (path.extension() != ".dic") continue;
      std::string name = path.stem().string();
      // Hunspell's names: "de_DE", "en_US", "pt_BR"; hyphenation and other files are not.
      if (name.size() < 2 || name.size() > 32 || name.starts_with("hyph")) continue;
      std::error_code exists;
      if (!std::filesystem::exists(folder / (name + ".aff"), exists)) continue;
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
      if (out.size() == kMaxDictionaries) break;
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string proxy_url_with_credentials(const ProxySettings& proxy) {
  if (manual_proxy_url(proxy).empty()) return {};
  std::string userinfo;
  if (!proxy.user.empty()) {
    GText user(g_uri_escape_string(proxy.user.c_str(), nullptr, FALSE));
    userinfo = user.get();
    if (!proxy.password.empty()) {
      GText password(g_uri_escape_string(proxy.password.c_str(), nullptr, FALSE));
      userinfo += std::string(":") + password.get();
    }
    userinfo += "@";
  }
  const bool bracketed = proxy.host.find(':') != std::string::npos && proxy.host.front() != '[';
  return std::string(proxy_scheme_name(proxy.scheme)) + "://" + userinfo +
         (bracketed ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
}

WebKitHardwareAccelerationPolicy choose_acceleration_policy() {
  static const WebKitHardwareAccelerationPolicy kPolicy =
      render_node_usable() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                           : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  return kPolicy;
}

std::filesystem::path personal_words_folder() {
  auto folder = roaming_app_folder(kIdentifier);
  return folder ? *folder / "spelling" : std::filesystem::path();
}

void prepare_engine_environment() {
  if (choose_acceleration_policy() == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER)
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
  // The spell checker keeps its personal word lists in its configuration folder: the program's
  // own, beside the preferences (a folder the user set stays).
  if (const auto folder = personal_words_folder(); !folder.empty())
    setenv("ENCHANT_CONFIG_DIR", folder.c_str(), /*overwrite=*/0);
}

WebEngine::WebEngine(Options options) : m_options(std::move(options)) {}

WebEngine::~WebEngine() = default;

void WebEngine::shutdown(std::chrono::milliseconds limit) {
  m_contexts.clear();
  m_trusted.clear();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (engine_processes_running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      log_warn(kGtkLog, "the web engine's processes did not end within {} ms", limit.count());
      break;
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(5000);
  }
  // What the engine wrote in this run, open to others after the user's umask, is closed now.
  for (const auto& folder : m_private_folders) make_private_below(folder);
}

WebKitWebContext* WebEngine::context_for(const std::filesystem::path& data_folder) {
  auto it = m_contexts.find(data_folder);
  if (it != m_contexts.end()) return it->second.get();
  WebKitWebContext* context = make_context(data_folder);
  if (m_spelling_on) apply_spelling(context);
  apply_proxy(context);
  m_contexts.emplace(data_folder, GObjectPtr<WebKitWebContext>::adopt(context));
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                     auto* engine = static_cast<WebEngine*>(self);
                     if (engine->m_download_handler) engine->m_download_handler(download);
                   }),
                   this);
  return context;
}

void WebEngine::watch_for_typing(WebKitUserContentManager* content) {
  if (m_spelling_on) return;
  // The script's own world: the page can neither see the channel nor post to it.
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kSpellingScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kSpellingWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(
          content, kSpellingHandler, kSpellingWorld)) {
    log_warn(kGtkLog, "cannot register the spell checker's script message handler: it starts now");
    start_spell_checking();
    return;
  }
  g_signal_connect(content, "script-message-received::typing",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer self) {
                     static_cast<WebEngine*>(self)->start_spell_checking();
                   }),
                   this);
}

void WebEngine::start_spell_checking() {
  if (m_spelling_on) return;
  m_spelling_on = true;
  // The checker is the whole process's: every context gets the same languages.
  for (auto& [folder, context] : m_contexts) apply_spelling(context.get());
}

WebKitWebContext* WebEngine::make_context(const std::filesystem::path& data_folder) {
  if (data_folder.empty())
    return WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_context_get_default()));
  const std::filesystem::path data = data_folder / kEngineFolder;
  std::filesystem::path cache;
  if (auto folder = cache_app_folder(m_options.identifier)) {
    cache = *folder / kEngineFolder;
  } else {
    log_warn(kGtkLog, "no cache folder, the web view keeps its cache with its data: {}",
             folder.error_text());
    cache = data / "cache";
  }
  // The engine writes its folders and files after the user's umask, open to others; in folders
  // of the user's alone nobody else reaches them, and what an earlier run left open is closed
  // now, before the engine starts (and again when it has ended, see shutdown).
  // The program's folder above each (an older version made it open) is closed too.
  for (const auto& folder : {data, cache}) {
    if (auto created = create_private_folder(folder); !created)
      log_warn(kGtkLog, "cannot create the web view's folder {}: {}", folder.string(),
               created.error_text());
    const std::filesystem::path program_folder = folder.parent_path();
    (void)create_private_folder(program_folder);
    make_private_below(program_folder);
    m_private_folders.push_back(program_folder);
  }
  // The cookie store is made here, empty and owner-only (an empty file is an empty database), so
  // that the engine's database and its journals, which take the store's mode, never are open.
  const std::filesystem::path cookies = data / "cookies.sqlite";
  FileDescriptor(open(cookies.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)).reset();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // The data manager alone keeps cookies for the session only: persistent storage must be
  // asked for.
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

void WebEngine::apply_spelling(WebKitWebContext* context) {
  const std::vector<std::string> languages =
      m_spelling_languages.empty() ? locale_spelling_languages() : m_spelling_languages;
  // The checker makes its word lists after the user's umask, open to others: they are made here
  // first, owner-only, in a folder of the user's alone (what it makes anyway is closed at the end).
  if (const auto folder = personal_words_folder(); !folder.empty()) {
    if (auto made = create_private_folder(folder); made) {
      if (std::find(m_private_folders.begin(), m_private_folders.end(), folder) ==
          m_private_folders.end())
        m_private_folders.push_back(folder);
      for (const std::string& language : languages) {
        for (const char* kind : {".dic", ".exc"}) {
          const auto file = folder / (language + kind);
          FileDescriptor(open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
              .reset();
        }
      }
    } else {
      log_warn(kGtkLog, "cannot create {}: {}", folder.string(), made.error_text());
    }
  }
  std::vector<const char*> list;
  list.reserve(languages.size() + 1);
  for (const std::string& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  // Languages without a dictionary are dropped by the engine.
  webkit_web_context_set_spell_checking_languages(context, list.data());
}

void WebEngine::set_spelling_languages(std::vector<std::string> languages) {
  m_spelling_languages = std::move(languages);
  if (!m_spelling_on) return;  // they apply once a field had focus
  for (auto& [folder, context] : m_contexts) apply_spelling(context.get());
}

void WebEngine::apply_proxy(WebKitWebContext* context) const {
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
  const std::string url = proxy_url_with_credentials(m_proxy);
  if (m_proxy.mode == ProxyMode::None) {
    webkit_website_data_manager_set_network_proxy_settings(
        manager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  } else if (m_proxy.mode == ProxyMode::Manual && !url.empty()) {
    std::vector<const char*> ignore;
    ignore.reserve(m_proxy.no_proxy.size() + 1);
    for (const std::string& host : m_proxy.no_proxy) ignore.push_back(host.c_str());
    ignore.push_back(nullptr);
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(url.c_str(), ignore.data());
    webkit_website_data_manager_set_network_proxy_settings(
        manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  } else {
    // The desktop's settings, through GLib's proxy resolver (and the environment).
    webkit_website_data_manager_set_network_proxy_settings(
        manager, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
  }
}

void WebEngine::set_proxy(const ProxySettings& proxy) {
  m_proxy = proxy;
  for (auto& [folder, context] : m_contexts) apply_proxy(context.get());
}

void WebEngine::apply_page_settings(WebKitSettings* settings) const {
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  if (m_options.mock_capture_devices)
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
}

GTlsDatabase* WebEngine::test_database() {
  if (m_test_database || m_test_database_failed) return m_test_database.get();
  GErrorPtr error;
  GTlsDatabase* database = g_tls_file_database_new(m_options.test_ca_path.c_str(), error.out());
  if (!database) {
    m_test_database_failed = true;
    log_error(kGtkLog, "cannot read the test certificate authority {}: {}", m_options.test_ca_path,
              error_message(error));
    return nullptr;
  }
  m_test_database = GObjectPtr<GTlsDatabase>::adopt(database);
  return database;
}

bool WebEngine::trust_if_vouched(WebKitWebContext* context, const std::string& host,
                                 GTlsCertificate* certificate) {
  if (m_options.test_ca_path.empty() || host != m_options.trusted_host || !certificate)
    return false;
  GTlsDatabase* database = test_database();
  if (!database) return false;
  auto identity = GObjectPtr<GSocketConnectable>::adopt(g_network_address_new(host.c_str(), 0));
  GErrorPtr error;
  const GTlsCertificateFlags flags = g_tls_database_verify_chain(
      database, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(), nullptr,
      G_TLS_DATABASE_VERIFY_NONE, nullptr, error.out());
  if (error || flags != 0) return false;
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  m_trusted[context] = true;
  return true;
}

void WebEngine::before_load(WebKitWebContext* context, const std::string& url) {
  if (m_options.test_ca_path.empty() || m_trusted[context]) return;
  const std::optional<HostPort> target = https_host_of(url);
  if (!target || target->host != m_options.trusted_host) return;
  GTlsDatabase* database = test_database();
  if (!database) return;
  // The engine knows only its own trust store and trusts single certificates per host: fetch the
  // server's certificate, check it against the test authority, and allow that one. This runs
  // before the load and synchronously: a handshake with a local test server takes milliseconds,
  // and anything asynchronous would wait for the rest of the start-up.
  auto client = GObjectPtr<GSocketClient>::adopt(g_socket_client_new());
  g_socket_client_set_timeout(client.get(), 3);
  // Straight to the local test server: no proxy resolver (and the desktop settings behind it)
  // is loaded for this check alone.
  g_socket_client_set_enable_proxy(client.get(), FALSE);
  GErrorPtr error;
  auto connection = GObjectPtr<GSocketConnection>::adopt(
      g_socket_client_connect_to_host(client.get(), target->host.c_str(),
                                      static_cast<guint16>(target->port), nullptr, error.out()));
  if (!connection) {
    log_warn(kGtkLog, "test certificate check: {}", error_message(error));
    return;
  }
  auto identity = GObjectPtr<GSocketConnectable>::adopt(
      g_network_address_new(target->host.c_str(), static_cast<guint16>(target->port)));
  // The database goes in at construction, so that the system's trust store is never loaded.
  auto tls = GObjectPtr<GObject>::adopt(static_cast<GObject*>(
      g_initable_new(g_tls_backend_get_client_connection_type(g_tls_backend_get_default()), nullptr,
                     error.out(), "base-io-stream", connection.get(), "server-identity",
                     identity.get(), "database", database, nullptr)));
  if (!tls || !g_tls_connection_handshake(G_TLS_CONNECTION(tls.get()), nullptr, error.out())) {
    log_warn(kGtkLog, "test certificate check: {}", error_message(error));
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(
      context, g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(tls.get())),
      target->host.c_str());
  m_trusted[context] = true;
  g_io_stream_close(G_IO_STREAM(tls.get()), nullptr, nullptr);
}

}  // namespace palomire
