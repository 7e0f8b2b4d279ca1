// Running a C++ function later in a GLib main context, and a token that tells deferred work
// whether its owner still exists.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>

namespace palomire {

// Runs fn once from the thread-default main context (the one current on the calling thread),
// after the events already queued.
inline void run_later(std::function<void()> fn, int priority = G_PRIORITY_DEFAULT) {
  auto* heap = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, priority);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_get_thread_default());
  g_source_unref(source);
}

// Owners hold a LifeToken; deferred work holds a LifeToken::Weak and runs only while the owner
// lives (all on one thread).
class LifeToken {
 public:
  using Weak = std::weak_ptr<int>;
  Weak weak() const { return m_token; }

 private:
  std::shared_ptr<int> m_token = std::make_shared<int>(0);
};

}  // namespace palomire
