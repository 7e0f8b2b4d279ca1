// A minimal WebKitGTK program: one 1088 x 700 window, one web view, one page. It is what any
// program built on the engine pays at least, and the benchmarks measure Palomire against it.
//   palomire-webkit-floor URL [--accel=default|never|always] [--trust=CERT.pem]
//                             [--with=FEATURE,...] [--scripts=FILE]
// --trust allows that server certificate for the URL's host (the benchmark's local server).
// --with adds engine features that Palomire turns on, one by one, so that the benchmark can tell
// what each costs: "spell" (spell checking in en_US), "media" (WebRTC and media streams),
// "netmon" (the network monitor, as the offline page's retry watches it). --scripts adds the
// document-start scripts of FILE (NUL-separated texts) to the top frame, as Palomire adds its
// page scripts.
// The page can time the engine's own script-message round trip through the handler "raw",
// which answers every message with the same short text.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

gboolean on_raw_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer) {
  JSCValue* answer =
      jsc_value_new_string(jsc_value_get_context(value), R"({"ok":true,"value":true})");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [--accel=default|never|always] [--trust=CERT.pem]\n",
                 argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  std::string accel = "default";
  std::string trust;
  std::string features;
  std::string scripts;
  for (int i = 2; i < argc; ++i) {
    if (std::strncmp(argv[i], "--accel=", 8) == 0) accel = argv[i] + 8;
    if (std::strncmp(argv[i], "--trust=", 8) == 0) trust = argv[i] + 8;
    if (std::strncmp(argv[i], "--with=", 7) == 0) features = "," + std::string(argv[i] + 7) + ",";
    if (std::strncmp(argv[i], "--scripts=", 10) == 0) scripts = argv[i] + 10;
  }
  const auto with = [&features](const char* name) {
    return features.find("," + std::string(name) + ",") != std::string::npos;
  };
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  if (!trust.empty()) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(trust.c_str(), &error);
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!certificate || !uri) {
      std::fprintf(stderr, "cannot trust %s: %s\n", trust.c_str(),
                   error ? error->message : "bad URL");
      return 1;
    }
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, g_uri_get_host(uri));
    g_uri_unref(uri);
    g_object_unref(certificate);
  }
  if (with("spell")) {
    const char* const languages[] = {"en_US", nullptr};
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    webkit_web_context_set_spell_checking_languages(context, languages);
  }
  if (with("netmon")) {
    g_signal_connect(g_network_monitor_get_default(), "network-changed",
                     G_CALLBACK(+[](GNetworkMonitor*, gboolean, gpointer) {}), nullptr);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!scripts.empty()) {
    std::ifstream in(scripts, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t begin = 0; begin < all.size();) {
      size_t end = all.find('\0', begin);
      if (end == std::string::npos) end = all.size();
      WebKitUserScript* script = webkit_user_script_new(
          all.substr(begin, end - begin).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
      begin = end + 1;
    }
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "raw", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::raw", G_CALLBACK(&on_raw_message),
                   nullptr);
  WebKitSettings* settings = webkit_settings_new();
  if (accel == "never")
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (accel == "always")
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  if (with("media")) {
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
  }
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                              content, "settings", settings, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1088, 700);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
