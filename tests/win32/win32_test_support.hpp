// Helpers of the Windows tests: the program's folders in the Wine user's profile, starting the
// whole program in process on the Win32 back-end, the page of a window (played by the test
// runtime beside the tests), and child processes of the real palomire.exe.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/run.hpp"
#include "base/known_folders.hpp"
#include "base/wide_text.hpp"
#include "fake_webview2/fake_page.hpp"
#include "shell/win32/win32_app.hpp"
#include "shell/win32/win32_tray.hpp"
#include "shell/win32/win32_window.hpp"

namespace palomire::win32_testing {

namespace fs = std::filesystem;
inline constexpr std::string_view kIdentifier = "io.lumrok.palomire";

inline fs::path path_of(std::string_view utf8) { return fs::path(widen(utf8)); }
inline std::string utf8_of(const fs::path& path) { return narrow(path.wstring()); }

// The folder of the test executable, where palomire.exe and the test installer are built too.
inline fs::path bin_dir() {
  wchar_t path[MAX_PATH * 2];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  return fs::path(std::wstring(path, n)).parent_path();
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string env(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD n = ::GetEnvironmentVariableW(name, value, static_cast<DWORD>(std::size(value)));
  return n == 0 ? std::string() : narrow(std::wstring_view(value, n));
}

inline fs::path window_state_file() {
  return path_of(env(L"APPDATA")) / std::string(kIdentifier) / ".window-state.json";
}
inline fs::path log_file() {
  return path_of(env(L"LOCALAPPDATA")) / std::string(kIdentifier) / "logs" / "Palomire.log";
}

// Each test starts without the files of earlier ones.
inline void clean_app_folders() {
  std::error_code ec;
  fs::remove_all(path_of(env(L"APPDATA")) / std::string(kIdentifier), ec);
  fs::remove_all(path_of(env(L"LOCALAPPDATA")) / std::string(kIdentifier), ec);
}

// Polls `done` every 20 ms until it holds or `timeout` passes.
inline bool wait_for(const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

using fake_webview2::FakePage;

// The test runtime: the WebView2Loader.dll beside this program, loaded by the web view binding.
inline FARPROC fake_runtime_function(const char* name) {
  HMODULE runtime = ::GetModuleHandleW((bin_dir() / L"WebView2Loader.dll").wstring().c_str());
  return runtime ? ::GetProcAddress(runtime, name) : nullptr;
}

// The page of the view inside `parent`, once the engine made it; nullptr before.
inline FakePage* fake_page_of(HWND parent) {
  auto find = reinterpret_cast<fake_webview2::FindPage>(
      reinterpret_cast<void*>(fake_runtime_function("palomire_fake_page")));
  return find ? find(parent) : nullptr;
}

// Every call the binding made into the runtime so far.
inline std::vector<std::string> runtime_calls() {
  auto calls = reinterpret_cast<fake_webview2::RuntimeCalls>(
      reinterpret_cast<void*>(fake_runtime_function("palomire_fake_runtime_calls")));
  return calls ? calls() : std::vector<std::string>{};
}

// Environments and controllers the runtime has alive now.
inline fake_webview2::LiveObjects live_runtime_objects() {
  auto count = reinterpret_cast<fake_webview2::CountLive>(
      reinterpret_cast<void*>(fake_runtime_function("palomire_fake_live_objects")));
  return count ? count() : fake_webview2::LiveObjects{-1, -1};
}

// The next controller the runtime makes fails with `hr` (S_OK: none fails).
inline void fail_next_controller(HRESULT hr) {
  auto fail = reinterpret_cast<fake_webview2::FailControllers>(
      reinterpret_cast<void*>(fake_runtime_function("palomire_fake_fail_controllers")));
  if (fail) fail(hr);
}

// The page of window `label` once its first document started (the view is made asynchronously).
inline FakePage* wait_for_page(Win32App& app, const std::string& label) {
  FakePage* page = nullptr;
  app.pump_until([&] {
    auto* window = app.win32_window(label);
    page = window ? fake_page_of(window->hwnd()) : nullptr;
    return page && page->documents_started() > 0;
  });
  return page;
}

// The messages the page received, parsed.
inline std::vector<Json> received_by(const FakePage& page) {
  std::vector<Json> out;
  for (const auto& text : page.received()) {
    auto parsed = parse_json(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    if (parsed) out.push_back(std::move(*parsed));
  }
  return out;
}

// The page of window `label` invokes `command` as the bridge script does; the reply envelope once
// it came back through the page's message listener, or nullopt after `timeout`.
inline std::optional<Json> page_invoke(Win32App& app, const std::string& label,
                                       const std::string& command, const Json& args,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                       const std::optional<std::string>& source = std::nullopt) {
  FakePage* page = wait_for_page(app, label);
  if (!page) return std::nullopt;
  static std::uint64_t next_id = 1;
  const std::uint64_t id = next_id++;
  // In the bridge script's own shape, members in its order.
  const std::string request = "{\"id\":" + std::to_string(id) + ",\"cmd\":" + Json(command).dump() +
                              ",\"key\":\"" + page->invoke_key() + "\",\"args\":" + args.dump() +
                              "}";
  const std::size_t seen = page->received().size();
  if (source)
    page->post_from(*source, request);
  else
    page->post(request);
  std::optional<Json> reply;
  app.pump_until(
      [&] {
        const auto received = page->received();
        for (std::size_t i = seen; i < received.size(); ++i) {
          auto m = parse_json(received[i]);
          if (m && m->value("type", "") == "reply" && m->value("id", std::uint64_t{0}) == id) {
            reply = std::move(*m);
            return true;
          }
        }
        return false;
      },
      timeout);
  return reply;
}

// The whole program started in this process as `run` starts it, on the Win32 back-end.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { clean_app_folders(); }
  void TearDown() override { m_app.reset(); }

  Win32App& start() {
    auto app = start_program({utf8_of(bin_dir() / "palomire.exe")});
    EXPECT_TRUE(app.has_value()) << (app ? "" : app.error_text());
    if (!app) std::abort();
    m_app = std::move(*app);
    // A main window whose view the engine fails to make later ends the program: here the test.
    win32().fatal_for_tests = [](const std::string& text) { ADD_FAILURE() << text; };
    EXPECT_NE(wait_for_page(win32(), m_app->windows().at(0)->label()), nullptr)
        << "the web view of the first window did not start";
    return win32();
  }
  Win32App& win32() { return static_cast<Win32App&>(*m_app); }
  Win32Window& first_window() { return *win32().win32_window(m_app->windows().at(0)->label()); }
  FakePage& page() {
    FakePage* found = fake_page_of(first_window().hwnd());
    if (!found) std::abort();
    return *found;
  }
  std::optional<Json> invoke(const std::string& command, const Json& args) {
    return page_invoke(win32(), first_window().label(), command, args);
  }
  Win32Tray& tray() {
    auto t = win32().tray();
    if (!t) std::abort();
    return *t;
  }
  // As Explorer reports a mouse event on the icon (NOTIFYICON_VERSION_4).
  void tray_mouse(UINT event) {
    ::SendMessageW(tray().hwnd(), Win32Tray::kCallbackMessage, MAKEWPARAM(10, 10),
                   MAKELPARAM(event, Win32Tray::kIconId));
  }
  void pump(std::chrono::milliseconds time = std::chrono::milliseconds(100)) {
    win32().pump_until([] { return false; }, time);
  }

  std::unique_ptr<App> m_app;
};

// A process of ours, ended by its handle when the test ends early. With `error_output`, its
// standard error goes to that file.
class ChildProcess {
 public:
  ChildProcess(const fs::path& program, const std::vector<std::string>& args,
               const fs::path& cwd = {}, const fs::path& error_output = {}) {
    std::wstring command = L"\"" + program.wstring() + L"\"";
    for (const auto& a : args) {
      const std::wstring wide = widen(a);
      command += wide.find_first_of(L" \t\"") == std::wstring::npos && !wide.empty()
                     ? L" " + wide
                     : L" \"" + wide + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    HANDLE error_file = INVALID_HANDLE_VALUE;
    if (!error_output.empty()) {
      SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
      error_file = ::CreateFileW(error_output.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdError = error_file;
      startup.hStdOutput = error_file;
      startup.hStdInput = nullptr;
    }
    m_started =
        ::CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr,
                         error_file != INVALID_HANDLE_VALUE, 0, nullptr,
                         cwd.empty() ? nullptr : cwd.wstring().c_str(), &startup, &m_info) != FALSE;
    if (error_file != INVALID_HANDLE_VALUE) ::CloseHandle(error_file);
  }
  ~ChildProcess() {
    if (!m_started) return;
    if (::WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT)
      ::TerminateProcess(m_info.hProcess, 99);
    ::CloseHandle(m_info.hThread);
    ::CloseHandle(m_info.hProcess);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return m_started; }
  DWORD pid() const { return m_info.dwProcessId; }
  // The exit status, or nullopt when it still runs after `timeout`.
  std::optional<DWORD> wait(std::chrono::milliseconds timeout) const {
    if (::WaitForSingleObject(m_info.hProcess, static_cast<DWORD>(timeout.count())) !=
        WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(m_info.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION m_info{};
  bool m_started = false;
};

// The top-level windows of process `pid` with window class `class_name`.
inline std::vector<HWND> windows_of(DWORD pid, const wchar_t* class_name) {
  struct Search {
    DWORD pid;
    const wchar_t* class_name;
    std::vector<HWND> found;
  } search{pid, class_name, {}};
  ::EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(hwnd, &owner);
        wchar_t name[256];
        if (owner == s.pid && ::GetClassNameW(hwnd, name, 256) && wcscmp(name, s.class_name) == 0)
          s.found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Picks the menu item at `position` (0 = first) of the popup menu that a thread of process `pid`
// opens within `timeout`, as the keyboard would: Down `position + 1` times, then Enter.
inline std::thread choose_menu_item(DWORD pid, int position,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return std::thread([pid, position, timeout] {
    HWND menu = nullptr;
    wait_for(
        [&] {
          auto found = windows_of(pid, L"#32768");
          for (HWND h : found)
            if (::IsWindowVisible(h)) menu = h;
          return menu != nullptr;
        },
        timeout);
    if (!menu) return;
    for (int i = 0; i <= position; ++i) {
      ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
      ::PostMessageW(menu, WM_KEYUP, VK_DOWN, 0xC0000001);
    }
    ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    ::PostMessageW(menu, WM_KEYUP, VK_RETURN, 0xC0000001);
  });
}

}  // namespace palomire::win32_testing
