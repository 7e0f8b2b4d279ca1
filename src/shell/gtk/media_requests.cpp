// Capture requests and the dialog that asks about them.
#include "shell/gtk/media_requests.hpp"

#include <memory>
#include <vector>

#include "base/log.hpp"
#include "base/translated_format.hpp"
#include "shell/gtk/gtk_log.hpp"
#include "shell/media_permission.hpp"

namespace palomire {

namespace {

// Settles a page's requests for the camera, the microphone, the screen or the list of devices.
// answer_media_request turns a capture request into kinds, lets decide_media weigh them against
// the kept answers, and allows, denies or asks. Asking does not block: the function returns with
// the request still open, and a Question tied to the dialog holds it until the user answers or the
// dialog goes away. A screen request yields Screen alone, while one for camera and microphone
// yields both.
std::vector<MediaKind> kinds_of(WebKitUserMediaPermissionRequest* request) {
  if (webkit_user_media_permission_is_for_display_device(request)) return {MediaKind::Screen};
  std::vector<MediaKind> kinds;
  if (webkit_user_media_permission_is_for_video_device(request)) kinds.push_back(MediaKind::Camera);
  if (webkit_user_media_permission_is_for_audio_device(request))
    kinds.push_back(MediaKind::Microphone);
  return kinds;
}

// What an open dialog needs to settle its request. It owns one reference to the request, released
// in the destructor, and only points to the settings.
struct Question {
  WebKitPermissionRequest* request;
  std::vector<MediaKind> kinds;
  Settings* preferences;
  bool answered = false;
  ~Question() {
    // Closed without an answer (the window or the program ended): refused, nothing kept.
    if (!answered) webkit_permission_request_deny(request);
    g_object_unref(request);
  }
};

void ask(GtkWindow* parent, WebKitPermissionRequest* request, std::vector<MediaKind> kinds,
         Settings& preferences, const std::string& product_name) {
  // The text goes through "%s" so that a percent sign in the product name or a translation is not
  // read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", media_question(product_name, kinds).c_str());
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      translated_format("{} asks for it for calls in its web client. Your answer is kept; "
                        "Settings (Ctrl+Comma) can change it.",
                        product_name)
          .c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), product_name.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), translated("_Deny"), GTK_RESPONSE_REJECT,
                         translated("_Allow"), GTK_RESPONSE_ACCEPT, nullptr);
  // Enter alone does not grant a camera.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  // The extra reference keeps the request alive after the signal that brought it has returned, as
  // the answer comes later.
  auto* question = new Question{WEBKIT_PERMISSION_REQUEST(g_object_ref(request)), std::move(kinds),
                                &preferences};
  // The dialog owns the Question from here: however it is destroyed, by an answer or along with
  // its parent, GObject runs this deleter once.
  g_object_set_data_full(G_OBJECT(dialog), "palomire-question", question,
                         [](gpointer data) { delete static_cast<Question*>(data); });
  g_signal_connect(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
        auto* q = static_cast<Question*>(g_object_get_data(G_OBJECT(d), "palomire-question"));
        // Closing the dialog by its frame or with Escape sends another response. It skips this
        // block, stores nothing, and the destructor denies the request.
        if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
          const bool allowed = response == GTK_RESPONSE_ACCEPT;
          // One answer covers all kinds in the question: Allow for camera and microphone stores
          // both as allowed.
          for (MediaKind kind : q->kinds)
            q->preferences->set_media_answer(media_kind_key(kind), allowed);
          // Must be set before the dialog is destroyed below, or the destructor would deny a
          // request already answered.
          q->answered = true;
          if (allowed) {
            webkit_permission_request_allow(q->request);
          } else {
            webkit_permission_request_deny(q->request);
          }
        }
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      nullptr);
  gtk_widget_show(dialog);
}

}  // namespace

bool answer_media_request(GtkWindow* parent, WebKitPermissionRequest* request, bool from_client,
                          Settings& preferences, const std::string& product_name) {
  const auto kept = [&](MediaKind kind) { return preferences.media_answer(media_kind_key(kind)); };
  // A request for the device list never opens a dialog: one granted kind, camera or microphone, is
  // enough to allow it, and otherwise it is denied.
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    // Device names only where a capture kind was granted before, as browsers do.
    const bool granted =
        from_client && (kept(MediaKind::Camera) == true || kept(MediaKind::Microphone) == true);
    if (granted) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return true;
  }
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return false;
  const auto kinds = kinds_of(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
  const MediaDecision decision = decide_media(kinds, from_client, kept);
  switch (decision.verdict) {
    case MediaDecision::Verdict::Allow:
      webkit_permission_request_allow(request);
      break;
    case MediaDecision::Verdict::Deny:
      if (!from_client) log_info(kGtkLog, "a capture request of a page of another origin refused");
      webkit_permission_request_deny(request);
      break;
    case MediaDecision::Verdict::Ask:
      // Only the kinds in to_ask are named in the dialog and stored, but the answer allows or
      // denies the request as a whole.
      ask(parent, request, decision.to_ask, preferences, product_name);
      break;
  }
  return true;
}

}  // namespace palomire
