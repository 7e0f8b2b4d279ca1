// Owning handles for GLib objects: a GObject reference, or any pointer with its free function,
// released when the handle goes away.
#pragma once

#include <glib-object.h>

#include <utility>

namespace palomire {

// Holds one strong reference to a GObject (or nothing).
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (the result of a *_new call).
  static GObjectPtr adopt(T* object) {
    GObjectPtr p;
    p.m_object = object;
    return p;
  }
  // Adds a reference of its own (for an object borrowed from someone else).
  static GObjectPtr retain(T* object) {
    if (object) g_object_ref(object);
    return adopt(object);
  }
  GObjectPtr(const GObjectPtr& other) : m_object(other.m_object) {
    if (m_object) g_object_ref(m_object);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(m_object, other.m_object);
    return *this;
  }
  ~GObjectPtr() { reset(); }

  void reset() {
    if (m_object) g_object_unref(std::exchange(m_object, nullptr));
  }
  // Hands the reference to the caller.
  T* release() { return std::exchange(m_object, nullptr); }
  T* get() const { return m_object; }
  T* operator->() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }

 private:
  T* m_object = nullptr;
};

// Holds any GLib-allocated pointer with the function that frees it.
template <typename T, void (*Free)(T*)>
class GOwned {
 public:
  GOwned() = default;
  explicit GOwned(T* value) : m_value(value) {}
  GOwned(const GOwned&) = delete;
  GOwned& operator=(const GOwned&) = delete;
  GOwned(GOwned&& other) noexcept : m_value(std::exchange(other.m_value, nullptr)) {}
  GOwned& operator=(GOwned&& other) noexcept {
    if (this != &other) {
      reset();
      m_value = std::exchange(other.m_value, nullptr);
    }
    return *this;
  }
  ~GOwned() { reset(); }
  void reset(T* value = nullptr) {
    if (m_value) Free(m_value);
    m_value = value;
  }
  T* get() const { return m_value; }
  // For out-parameters of the C API (GError** and the like).
  T** out() {
    reset();
    return &m_value;
  }
  explicit operator bool() const { return m_value != nullptr; }

 private:
  T* m_value = nullptr;
};

inline void free_gchar(char* text) { g_free(text); }
using GText = GOwned<char, free_gchar>;  // a g_malloc'ed text
using GErrorPtr = GOwned<GError, g_error_free>;
using GVariantPtr = GOwned<GVariant, g_variant_unref>;

// The message of a GError, or a fallback when there is none.
inline const char* error_message(const GErrorPtr& error, const char* fallback = "unknown error") {
  return error ? error.get()->message : fallback;
}

}  // namespace palomire
