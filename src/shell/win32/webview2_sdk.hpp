// The WebView2 SDK header for the mingw-w64 tool chain, and the two things its users usually take
// from the MSVC tool chain's WRL library: an owning COM pointer and COM objects made from lambdas
// for the SDK's completion and event handlers. Used by the engine binding and its test runtime.
#pragma once

#include <objbase.h>
#include <windows.h>
// After the Windows headers, which it expects.
#include <WebView2.h>

#include <atomic>
#include <string>
#include <utility>

namespace palomire::webview2 {

// Owns one reference.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  // Takes over a reference the caller holds (as an out parameter hands it).
  static ComRef adopt(T* raw) {
    ComRef r;
    r.m_raw = raw;
    return r;
  }
  // Adds a reference of its own.
  static ComRef share(T* raw) {
    if (raw) raw->AddRef();
    return adopt(raw);
  }
  ComRef(const ComRef& other) : m_raw(other.m_raw) {
    if (m_raw) m_raw->AddRef();
  }
  ComRef(ComRef&& other) noexcept : m_raw(std::exchange(other.m_raw, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(m_raw, other.m_raw);
    return *this;
  }
  ~ComRef() { reset(); }

  void reset() {
    if (auto* raw = std::exchange(m_raw, nullptr)) raw->Release();
  }
  T* get() const { return m_raw; }
  T* operator->() const { return m_raw; }
  explicit operator bool() const { return m_raw != nullptr; }
  // For out parameters: drops what it held.
  T** put() {
    reset();
    return &m_raw;
  }
  template <typename U>
  ComRef<U> query(REFIID iid) const {
    ComRef<U> out;
    if (m_raw) m_raw->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* m_raw = nullptr;
};

// COM interfaces have no virtual destructor; these objects are deleted only by their own Release,
// through their own (virtual) destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Reference counting and QueryInterface for an object of one interface (besides IUnknown).
template <typename Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(REFIID iid) : m_iid(iid) {}
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_iid)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
  }

 private:
  IID m_iid;
  std::atomic<ULONG> m_references{1};
};

namespace detail {
template <typename Method>
struct HandlerOf;
template <typename Interface, typename... Args>
struct HandlerOf<HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
  template <typename Function>
  class Object final : public ComObject<Interface> {
   public:
    Object(REFIID iid, Function function)
        : ComObject<Interface>(iid), m_function(std::move(function)) {}
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return m_function(args...); }

   private:
    Function m_function;
  };
};
}  // namespace detail

// A handler object of the SDK (an interface whose one method is Invoke) that calls `function`.
template <typename Interface, typename Function>
ComRef<Interface> make_handler(REFIID iid, Function function) {
  using Object =
      typename detail::HandlerOf<decltype(&Interface::Invoke)>::template Object<Function>;
  return ComRef<Interface>::adopt(new Object(iid, std::move(function)));
}

#pragma GCC diagnostic pop

// A text the SDK hands out, freed with CoTaskMemFree.
inline std::wstring take_text(LPWSTR text) {
  std::wstring out = text ? std::wstring(text) : std::wstring();
  if (text) ::CoTaskMemFree(text);
  return out;
}

// A text handed to the SDK, which frees it with CoTaskMemFree.
inline LPWSTR give_text(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

}  // namespace palomire::webview2
