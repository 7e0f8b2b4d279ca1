// Windows transport of the single-instance service: the named mutex "<identifier>-sim", the
// hidden window of class "<identifier>-sic" titled "<identifier>-siw", and WM_COPYDATA carrying
// the launch message. The window procedure runs on the main thread, inside the message loop.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "base/wide_text.hpp"
#include "services/single_instance/instance_transport.hpp"
#include "services/single_instance/single_instance_test_hooks.hpp"

namespace palomire {
namespace {

// Empty when `wide` is not valid UTF-16 (an unpaired surrogate).
std::string narrow_strict(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                            static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                        text.data(), size, nullptr, nullptr);
  return text;
}

class Win32InstanceHost final : public InstanceHost {
 public:
  Win32InstanceHost(HANDLE mutex, const InstanceNames& names,
                    std::function<void(const LaunchMessage&)> on_launch)
      : m_mutex(mutex),
        m_class(widen(names.window_class)),
        m_title(widen(names.window)),
        m_on_launch(std::move(on_launch)) {
    create_window();
  }

  ~Win32InstanceHost() override {
    stop();
    // Released only now: until the process ends, a later launch must not think it is the first.
    ::CloseHandle(m_mutex);
  }

  void stop() override {
    if (m_window != nullptr) {
      ::DestroyWindow(m_window);
      m_window = nullptr;
      ::UnregisterClassW(m_class.c_str(), ::GetModuleHandleW(nullptr));
    }
  }

 private:
  // A window nobody sees: no size, transparent to input, and as a tool window out of the taskbar
  // and the task switcher. Failures are not checked: the instance then runs on without receiving
  // launches.
  void create_window() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &Win32InstanceHost::window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = m_class.c_str();
    ::RegisterClassExW(&window_class);
    m_window = ::CreateWindowExW(
        WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT, m_class.c_str(),
        m_title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, instance, this);
    if (m_window != nullptr) {
      ::SetWindowLongPtrW(m_window, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
    }
  }

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    if (message == WM_COPYDATA) {
      auto* host = reinterpret_cast<Win32InstanceHost*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      // Other kinds are answered and otherwise ignored.
      if (data == nullptr || data->dwData != kLaunchMessageKind) return 1;
      // Refused like a message from a stranger: without a callback.
      if (data->cbData > kMaxLaunchMessageBytes) return 0;
      const std::string_view bytes(
          data->lpData != nullptr ? static_cast<const char*>(data->lpData) : "",
          data->lpData != nullptr ? data->cbData : 0);
      if (auto launch = decode_launch_message(kLaunchMessageKind, bytes);
          launch && host != nullptr) {
        if (host->m_on_launch) host->m_on_launch(*launch);
      }
      return 1;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  HANDLE m_mutex;
  std::wstring m_class;
  std::wstring m_title;
  std::function<void(const LaunchMessage&)> m_on_launch;
  HWND m_window = nullptr;
};

}  // namespace

// Messages between windows of one desktop carry no sender identity to check.
void set_accepted_peer_uid_for_test(std::optional<unsigned>) {}

std::string current_directory_text() {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::wstring directory(size, L'\0');
  const DWORD written = ::GetCurrentDirectoryW(size, directory.data());
  if (written == 0 || written >= size) return {};
  directory.resize(written);
  return narrow_strict(directory);
}

Result<InstanceClaim> claim_instance(InstanceRequest request) {
  const std::wstring lock_name = widen(request.names.lock);
  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, lock_name.c_str());
  if (mutex != nullptr && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return InstanceClaim{
        InstanceRole::First,
        std::make_unique<Win32InstanceHost>(mutex, request.names, std::move(request.on_launch))};
  }
  if (mutex != nullptr) ::CloseHandle(mutex);

  const std::wstring window_class = widen(request.names.window_class);
  const std::wstring title = widen(request.names.window);
  const HWND target = ::FindWindowW(window_class.c_str(), title.c_str());
  if (target == nullptr) return InstanceClaim{InstanceRole::Independent, nullptr};

  // The running instance is about to bring a window forward; it may only do so with our leave.
  DWORD process_id = 0;
  ::GetWindowThreadProcessId(target, &process_id);
  if (process_id != 0) ::AllowSetForegroundWindow(process_id);

  std::string text = encode_launch_message(request.launch);
  if (text.size() > kMaxLaunchMessageBytes) {
    return fail("The command line is too long to hand to the running instance (" +
                std::to_string(text.size()) + " bytes)");
  }
  COPYDATASTRUCT data{};
  data.dwData = kLaunchMessageKind;
  data.cbData = static_cast<DWORD>(text.size());
  data.lpData = text.data();
  // Synchronous: returns once the running instance's callback has returned. The window's thread
  // takes one whole message at a time, so no other sender can hold this one up by staying silent;
  // only a running instance whose main thread hangs could, and that wait is bounded.
  DWORD_PTR answer = 0;
  const auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(kAnswerDeadline);
  if (::SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                            static_cast<UINT>(limit_ms.count()), &answer) == 0 &&
      ::GetLastError() == ERROR_TIMEOUT)
    return fail(no_answer_text(kAnswerDeadline));
  return InstanceClaim{InstanceRole::Forwarded, nullptr};
}

}  // namespace palomire
