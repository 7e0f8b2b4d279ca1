// libsecret's password calls with the program's schema.
#include "shell/gtk/secret_store.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "shell/gtk/gobject_ptr.hpp"

namespace palomire {

namespace {

const SecretSchema* proxy_schema() {
  static const SecretSchema kSchema = {"io.lumrok.palomire.Proxy",
                                       SECRET_SCHEMA_NONE,
                                       {{"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

using Done = std::function<void(SecretAnswer)>;

// A failure of the service itself (none on the bus, none activatable) tells that there is no
// store; a missing item is only a missing password.
bool store_missing(const GError* error) {
  return error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                   error->domain == SECRET_ERROR);
}

}  // namespace

void lookup_proxy_password(const std::string& host, const std::string& user, Done done) {
  secret_password_lookup(
      proxy_schema(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        GErrorPtr error;
        gchar* password = secret_password_lookup_finish(result, error.out());
        SecretAnswer answer;
        answer.store_available = !store_missing(error.get());
        if (password) {
          answer.password = password;
          secret_password_free(password);
        }
        (*callback)(std::move(answer));
      },
      new Done(std::move(done)), "host", host.c_str(), "user", user.c_str(), nullptr);
}

void store_proxy_password(const std::string& host, const std::string& user,
                          const std::string& password, Done done) {
  if (password.empty()) {
    secret_password_clear(
        proxy_schema(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Done> callback(static_cast<Done*>(data));
          GErrorPtr error;
          const bool cleared = secret_password_clear_finish(result, error.out());
          (*callback)(SecretAnswer{cleared || !store_missing(error.get()), std::nullopt});
        },
        new Done(std::move(done)), "host", host.c_str(), "user", user.c_str(), nullptr);
    return;
  }
  const auto finished = [](GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Done> callback(static_cast<Done*>(data));
    GErrorPtr error;
    const bool stored = secret_password_store_finish(result, error.out());
    (*callback)(SecretAnswer{stored, std::nullopt});
  };
  const std::string label = "Palomire proxy " + user + "@" + host;
  secret_password_store(proxy_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
                        nullptr, finished, new Done(std::move(done)), "host", host.c_str(), "user",
                        user.c_str(), nullptr);
}

}  // namespace palomire
