// A minimal WebKitGTK program: one 1088 x 700 window, one web view, one page. It is what any
// program built on the engine pays at least, and the benchmarks measure Palomire against it.
//   palomire-webkit-floor URL [--accel=default|never|always] [--trust=CERT.pem]
// --trust allows that server certificate for the URL's host (the benchmark's local server).
// The page can time the engine's own script-message round trip through the handler "raw",
// which answers every message with the same short text.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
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
  for (int i = 2; i < argc; ++i) {
    if (std::strncmp(argv[i], "--accel=", 8) == 0) accel = argv[i] + 8;
    if (std::strncmp(argv[i], "--trust=", 8) == 0) trust = argv[i] + 8;
  }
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
  WebKitUserContentManager* content = webkit_user_content_manager_new();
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
