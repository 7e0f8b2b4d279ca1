// The setup program under Wine, as a user and the update service run it: the shipped setup
// installed quietly (files, the shortcut read back through its property store, the scheme and the
// entry of the list of installed programs), the installed program started from its shortcut and a
// palomire: link opened through ShellExecute reaching it, the quiet uninstall keeping the user's
// data; then an update from 2.13.1 to 2.14.0 from the local HTTPS server, driven through the
// installed program's page: a setup whose signature fails, a setup that fails part-way, and the
// update that installs and starts the new version with the program's arguments.
#include "win32_test_support.hpp"
// after windows.h
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
//
#include <propsys.h>
//
#include <propkey.h>
#include <propvarutil.h>
#include <winternl.h>

#include "config/product.hpp"

namespace palomire::win32_testing {
namespace {

fs::path dist() { return path_of(PALOMIRE_TEST_DIST); }
fs::path install_dir() { return path_of(env(L"LOCALAPPDATA")) / "Programs" / "Palomire"; }
fs::path shortcut() {
  return path_of(env(L"APPDATA")) / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
         "Palomire.lnk";
}
fs::path setup_log() { return path_of(env(L"TEMP")) / "palomire-setup.log"; }
// What the installed program's page received (the test runtime writes it, one message a line).
fs::path page_record() { return path_of(env(L"TEMP")) / "palomire-page-record.txt"; }
const wchar_t* const kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\io.lumrok.palomire";
const wchar_t* const kSchemeKey = L"Software\\Classes\\palomire";
const char* const kShippedFiles[] = {"palomire.exe",  "WebView2Loader.dll",
                                     "uninstall.exe", "LICENSE.txt",
                                     "OFL.txt",       "WebView2Loader-LICENSE.txt"};

// The setup's log (UTF-16 with the byte-order mark NSIS writes), as UTF-8.
std::string read_setup_log() {
  const std::string bytes = read_file(setup_log());
  std::wstring text(bytes.size() / 2, L'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  if (!text.empty() && text.front() == 0xFEFF) text.erase(0, 1);
  return narrow(text);
}

std::optional<std::wstring> reg_string(const wchar_t* key, const wchar_t* value) {
  wchar_t data[2048];
  DWORD size = sizeof(data);
  if (::RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(data);
}
std::optional<DWORD> reg_dword(const wchar_t* key, const wchar_t* value) {
  DWORD data = 0;
  DWORD size = sizeof(data);
  if (::RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_DWORD, nullptr, &data, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return data;
}
bool reg_key_exists(const wchar_t* key) {
  HKEY handle = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  ::RegCloseKey(handle);
  return true;
}

// The version record's file version of `exe`, "major.minor.patch".
std::string file_version(const fs::path& exe) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(exe.wstring().c_str(), &ignored);
  if (size == 0) return "none";
  std::vector<std::uint8_t> data(size);
  if (!::GetFileVersionInfoW(exe.wstring().c_str(), 0, size, data.data())) return "none";
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info)
    return "none";
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS));
}

// The target and the application id of a shortcut, through the shell's link object.
struct ShortcutFacts {
  std::wstring target;
  std::wstring app_id;
};
std::optional<ShortcutFacts> read_shortcut(const fs::path& link) {
  IShellLinkW* shell_link = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&shell_link))))
    return std::nullopt;
  std::optional<ShortcutFacts> facts;
  IPersistFile* file = nullptr;
  IPropertyStore* store = nullptr;
  if (SUCCEEDED(shell_link->QueryInterface(IID_PPV_ARGS(&file))) &&
      SUCCEEDED(file->Load(link.wstring().c_str(), STGM_READ)) &&
      SUCCEEDED(shell_link->QueryInterface(IID_PPV_ARGS(&store)))) {
    facts.emplace();
    wchar_t target[MAX_PATH] = L"";
    shell_link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
    facts->target = target;
    PROPVARIANT value;
    PropVariantInit(&value);
    if (SUCCEEDED(store->GetValue(PKEY_AppUserModel_ID, &value)) && value.vt == VT_LPWSTR)
      facts->app_id = value.pwszVal;
    PropVariantClear(&value);
  }
  if (store) store->Release();
  if (file) file->Release();
  shell_link->Release();
  return facts;
}

// Whether the shell's link object keeps a property it was given (Wine's keeps none: its property
// store of a link answers every call with success and stores nothing).
bool link_property_store_keeps_values() {
  IShellLinkW* shell_link = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&shell_link))))
    return false;
  bool kept = false;
  IPropertyStore* store = nullptr;
  if (SUCCEEDED(shell_link->QueryInterface(IID_PPV_ARGS(&store)))) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_LPWSTR;
    value.pwszVal = const_cast<wchar_t*>(L"probe");
    store->SetValue(PKEY_AppUserModel_ID, value);
    PROPVARIANT read;
    PropVariantInit(&read);
    kept = SUCCEEDED(store->GetValue(PKEY_AppUserModel_ID, &read)) && read.vt == VT_LPWSTR;
    PropVariantClear(&read);
    store->Release();
  }
  shell_link->Release();
  return kept;
}

// Opens `url` as a browser does: ShellExecute. Wine 8 reads the schemes only from the machine's
// classes, not the user's (HKCU\Software\Classes is not merged into HKEY_CLASSES_ROOT), so there,
// the registered command is started as the shell would: "%1" replaced by the link.
void open_link(const std::wstring& url) {
  HKEY merged = nullptr;
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, L"palomire", 0, KEY_READ, &merged) == ERROR_SUCCESS) {
    ::RegCloseKey(merged);
    const auto opened = reinterpret_cast<std::intptr_t>(
        ::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    EXPECT_GT(opened, 32);
    return;
  }
  auto command = reg_string(L"Software\\Classes\\palomire\\shell\\open\\command", nullptr);
  ASSERT_TRUE(command.has_value());
  const auto at = command->find(L"%1");
  ASSERT_NE(at, std::wstring::npos);
  command->replace(at, 2, url);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(::CreateProcessW(nullptr, command->data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &info));
  EXPECT_EQ(::WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
  DWORD status = 1;
  ::GetExitCodeProcess(info.hProcess, &status);
  EXPECT_EQ(status, 0u) << "the second launch did not hand the link over";
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
}

// Runs a setup program and waits for it (at most two minutes): its exit code.
std::optional<DWORD> run_setup(const fs::path& setup, const std::vector<std::string>& args) {
  ChildProcess process(setup, args);
  if (!process.started()) return std::nullopt;
  return process.wait(std::chrono::minutes(2));
}

HWND instance_window() {
  return ::FindWindowW(L"io.lumrok.palomire-sic", L"io.lumrok.palomire-siw");
}
DWORD instance_pid() {
  HWND window = instance_window();
  DWORD pid = 0;
  if (window) ::GetWindowThreadProcessId(window, &pid);
  return pid;
}
bool process_alive(DWORD pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return false;
  const bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return alive;
}
// A running instance whose page has started (the test runtime's message window answers a post).
bool wait_for_instance(DWORD not_pid = 0) {
  return wait_for(
      [&] {
        const DWORD pid = instance_pid();
        return pid != 0 && pid != not_pid && !windows_of(pid, L"PalomireWindow").empty();
      },
      std::chrono::seconds(60));
}

// The command line of process `pid`, split by the system's rules (read from its parameters block).
std::vector<std::wstring> command_line_of(DWORD pid) {
  std::vector<std::wstring> out;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!process) return out;
  PROCESS_BASIC_INFORMATION basic{};
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (NT_SUCCESS(::NtQueryInformationProcess(process, ProcessBasicInformation, &basic,
                                             sizeof(basic), nullptr)) &&
      ::ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof(peb), nullptr) &&
      ::ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof(parameters),
                          nullptr)) {
    std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (::ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(),
                            parameters.CommandLine.Length, nullptr)) {
      int count = 0;
      if (LPWSTR* argv = ::CommandLineToArgvW(text.c_str(), &count)) {
        for (int i = 0; i < count; ++i) out.emplace_back(argv[i]);
        ::LocalFree(argv);
      }
    }
  }
  ::CloseHandle(process);
  return out;
}

// Posts `request` from the page of the program `pid` (through the test runtime's message window);
// false when no page of it takes it.
bool page_post(DWORD pid, const std::string& request) {
  HWND window = nullptr;
  while ((window = ::FindWindowExW(HWND_MESSAGE, window, L"PalomireFakeWebView2", nullptr))) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner != pid) continue;
    COPYDATASTRUCT data{};
    data.dwData = 0x5057;
    data.cbData = static_cast<DWORD>(request.size());
    data.lpData = const_cast<char*>(request.data());
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                          10000, &answer);
    if (answer == 1) return true;
  }
  return false;
}

// The messages of the page record, parsed.
std::vector<Json> page_messages() {
  std::vector<Json> out;
  std::istringstream lines(read_file(page_record()));
  for (std::string line; std::getline(lines, line);)
    if (auto parsed = parse_json(line)) out.push_back(std::move(*parsed));
  return out;
}

// The page of `pid` invokes `command`; the reply envelope, or nullopt after `timeout`.
// Stops waiting early once the program ended.
std::optional<Json> remote_invoke(DWORD pid, const std::string& command, const Json& args,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  static int next_id = 100;
  const int id = next_id++;
  const Json request = {{"id", id}, {"cmd", command}, {"key", "__KEY__"}, {"args", args}};
  if (!wait_for([&] { return page_post(pid, request.dump()); })) return std::nullopt;
  std::optional<Json> reply;
  wait_for(
      [&] {
        for (const Json& m : page_messages())
          if (m.value("type", "") == "reply" && m.value("id", 0) == id) reply = m;
        return reply.has_value() || !process_alive(pid);
      },
      timeout);
  return reply;
}

// The routes of the HTTPS server, replaced in one step (it reads them on every request).
void set_routes(const Json& routes) {
  const fs::path folder = path_of(env(L"PALOMIRE_TEST_HTTPS_DIR"));
  std::ofstream(folder / "routes.json.partial", std::ios::binary) << routes.dump();
  fs::rename(folder / "routes.json.partial", folder / "routes.json");
}

// The program `pid` quits through its tray menu (the second item).
void quit_program(DWORD pid) {
  // The tray is made once the first window is there.
  std::vector<HWND> trays;
  wait_for([&] {
    trays = windows_of(pid, L"PalomireTray");
    return !trays.empty();
  });
  ASSERT_EQ(trays.size(), 1u);
  std::thread chooser = choose_menu_item(pid, 1);
  ::PostMessageW(trays[0], WM_APP + 0x21, MAKEWPARAM(5, 5), MAKELPARAM(WM_CONTEXTMENU, 1));
  chooser.join();
  EXPECT_TRUE(wait_for([&] { return !process_alive(pid); }, std::chrono::seconds(30)))
      << "Quit did not end the program";
}

void expect_nothing_installed() {
  EXPECT_FALSE(fs::exists(install_dir())) << install_dir().string();
  EXPECT_FALSE(fs::exists(shortcut()));
  EXPECT_FALSE(reg_key_exists(kSchemeKey));
  EXPECT_FALSE(reg_key_exists(kUninstallKey));
}

// Runs the uninstaller as the list of installed programs does, quietly (with `more` parameters),
// and waits until it is
// done (it runs on from a copy of itself in the temporary folder, so its first process ends early).
void quiet_uninstall(const std::wstring& more = L"") {
  const auto command = reg_string(kUninstallKey, L"QuietUninstallString");
  ASSERT_TRUE(command.has_value());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  std::wstring line = *command + more;
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info));
  ::WaitForSingleObject(info.hProcess, 60000);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  // Its last line says what became of the user's data.
  EXPECT_TRUE(wait_for(
      [] {
        return !fs::exists(install_dir()) && !reg_key_exists(kUninstallKey) &&
               read_setup_log().find("Your data was ") != std::string::npos;
      },
      std::chrono::seconds(60)))
      << read_setup_log();
}

class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void SetUp() override {
    ASSERT_EQ(instance_window(), nullptr) << "another instance is running";
    std::error_code ec;
    fs::remove(page_record(), ec);
    ::SetEnvironmentVariableW(L"PALOMIRE_FAKE_PAGE_RECORD", page_record().wstring().c_str());
  }
  void TearDown() override {
    if (const DWORD pid = instance_pid()) {
      if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
        ::TerminateProcess(process, 99);
        ::CloseHandle(process);
      }
    }
  }
};

TEST_F(Install, QuietInstallStartLinkAndQuietUninstall) {
  clean_app_folders();
  const fs::path setup = bin_dir().parent_path() / ("palomire-" PALOMIRE_TEST_VERSION "-setup.exe");
  ASSERT_TRUE(fs::exists(setup)) << setup.string();
  ASSERT_EQ(run_setup(setup, {"/S"}), 0u) << read_setup_log();

  // The files: the program of this version, the loader that ships beside it, the licences.
  for (const char* name : kShippedFiles)
    EXPECT_TRUE(fs::is_regular_file(install_dir() / name)) << name;
  const fs::path exe = install_dir() / "palomire.exe";
  EXPECT_EQ(file_version(exe), PALOMIRE_TEST_VERSION);
  EXPECT_EQ(read_file(install_dir() / "WebView2Loader.dll"),
            read_file(bin_dir().parent_path() / "WebView2Loader.dll"));
  EXPECT_EQ(read_file(install_dir() / "LICENSE.txt"),
            read_file(path_of(PALOMIRE_TEST_SOURCE_DIR) / "LICENSE"));

  // The shortcut: the program, with the application id the program sets for itself.
  const auto link = read_shortcut(shortcut());
  ASSERT_TRUE(link.has_value()) << shortcut().string();
  EXPECT_EQ(fs::path(link->target), exe);
  if (link_property_store_keeps_values())
    EXPECT_EQ(narrow(link->app_id), palomire::kIdentifier);
  else
    std::cout << "NOTE: this system's link property store keeps no values (Wine): the shortcut's "
                 "application id cannot be read back here\n";

  // The scheme and the entry of the list of installed programs, in the user's registry.
  const std::wstring quoted = L"\"" + exe.wstring() + L"\"";
  EXPECT_EQ(reg_string(kSchemeKey, nullptr), L"URL:Palomire");
  EXPECT_EQ(reg_string(kSchemeKey, L"URL Protocol"), L"");
  EXPECT_EQ(reg_string(L"Software\\Classes\\palomire\\DefaultIcon", nullptr), quoted + L",0");
  EXPECT_EQ(reg_string(L"Software\\Classes\\palomire\\shell\\open\\command", nullptr),
            quoted + L" \"%1\"");
  EXPECT_EQ(reg_string(kUninstallKey, L"DisplayName"), L"Palomire");
  EXPECT_EQ(reg_string(kUninstallKey, L"DisplayVersion"), widen(PALOMIRE_TEST_VERSION));
  EXPECT_EQ(reg_string(kUninstallKey, L"Publisher"), L"Lumrok");
  EXPECT_EQ(reg_string(kUninstallKey, L"DisplayIcon"), quoted + L",0");
  EXPECT_EQ(reg_string(kUninstallKey, L"InstallLocation"), install_dir().wstring());
  const std::wstring uninstaller = L"\"" + (install_dir() / "uninstall.exe").wstring() + L"\"";
  EXPECT_EQ(reg_string(kUninstallKey, L"UninstallString"), uninstaller);
  EXPECT_EQ(reg_string(kUninstallKey, L"QuietUninstallString"), uninstaller + L" /S");
  EXPECT_EQ(reg_dword(kUninstallKey, L"NoModify"), 1u);
  EXPECT_EQ(reg_dword(kUninstallKey, L"NoRepair"), 1u);
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(install_dir())) bytes += entry.file_size();
  const auto kib = reg_dword(kUninstallKey, L"EstimatedSize");
  ASSERT_TRUE(kib.has_value());
  EXPECT_NEAR(static_cast<double>(*kib), static_cast<double>(bytes) / 1024.0, 8.0);
  // Wine has no WebView2 runtime, and the shipped loader says so: noted, the install went on.
  EXPECT_NE(read_setup_log().find("The Microsoft Edge WebView2 Runtime is not installed"),
            std::string::npos)
      << read_setup_log();

  // Started from its shortcut, beside the tests' runtime.
  fs::copy_file(bin_dir() / "WebView2Loader.dll", install_dir() / "WebView2Loader.dll",
                fs::copy_options::overwrite_existing);
  SHELLEXECUTEINFOW start{sizeof(start)};
  start.fMask = SEE_MASK_NOCLOSEPROCESS;
  start.lpVerb = L"open";
  const std::wstring link_path = shortcut().wstring();
  start.lpFile = link_path.c_str();
  start.nShow = SW_SHOWNORMAL;
  ASSERT_TRUE(::ShellExecuteExW(&start));
  if (start.hProcess) ::CloseHandle(start.hProcess);
  ASSERT_TRUE(wait_for_instance()) << "the installed program did not start";
  const DWORD pid = instance_pid();
  EXPECT_EQ(fs::path(command_line_of(pid).at(0)), exe);

  // A palomire: link as a browser opens it: the system starts the registered command, which
  // hands the link to the running instance; its page gets the deep link.
  const auto listen =
      remote_invoke(pid, "plugin:event|listen", {{"event", "deeplink"}, {"handler", 3}});
  ASSERT_TRUE(listen && listen->value("ok", false)) << read_file(page_record());
  open_link(L"palomire://chat/42?from=browser");
  EXPECT_TRUE(wait_for([] {
    for (const Json& m : page_messages())
      if (m.value("event", "") == "deeplink" &&
          m.dump().find("palomire://chat/42?from=browser") != std::string::npos)
        return true;
    return false;
  })) << read_file(page_record());
  EXPECT_EQ(instance_pid(), pid);
  quit_program(pid);

  // The user's data, which the uninstall keeps.
  ASSERT_TRUE(fs::exists(window_state_file()));
  ASSERT_TRUE(fs::exists(log_file()));
  const std::string state = read_file(window_state_file());
  quiet_uninstall();
  expect_nothing_installed();
  EXPECT_EQ(read_file(window_state_file()), state);
  EXPECT_TRUE(fs::exists(log_file()));
  EXPECT_NE(read_setup_log().find("Your data was kept"), std::string::npos) << read_setup_log();
}

// The update service of the installed 2.13.1 against the local server, which publishes 2.14.0.
class Update : public Install {
 protected:
  inline static const std::vector<std::string> kArguments = {"palomire://chat/9",
                                                             "two words \"quoted\" end\\"};
  void SetUp() override {
    Install::SetUp();
    ASSERT_EQ(env(L"PALOMIRE_TEST_HTTPS_PORT"), PALOMIRE_TEST_PORT)
        << "the programs were built for the server on this port";
    set_routes(Json::object());
    ASSERT_EQ(run_setup(dist() / "palomire-2.13.1-setup.exe", {"/S"}), 0u) << read_setup_log();
    // The test setups carry the tests' runtime, which the setup's check finds.
    EXPECT_NE(read_setup_log().find("The WebView2 runtime is installed: 120.0.2210.91"),
              std::string::npos)
        << read_setup_log();
    // Started with the arguments a relaunch must hand on as they were (the command line written
    // out by the Windows rules).
    std::wstring line = L"\"" + (install_dir() / "palomire.exe").wstring() +
                        L"\" palomire://chat/9 \"two words \\\"quoted\\\" end\\\\\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &info));
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    ASSERT_TRUE(wait_for_instance()) << "the installed program did not start";
    m_pid = instance_pid();
  }
  void TearDown() override {
    Install::TearDown();
    wait_for([] { return instance_window() == nullptr; });
    if (reg_key_exists(kUninstallKey)) quiet_uninstall();
  }

  // check, then download_and_install with a restart: the reply of download_and_install, or
  // nullopt when the program ended without one (the setup started).
  std::optional<Json> check_and_install() {
    const auto checked = remote_invoke(m_pid, "plugin:updater|check", Json::object());
    EXPECT_TRUE(checked.has_value()) << read_file(page_record());
    if (!checked) return Json();
    EXPECT_TRUE(checked->value("ok", false)) << checked->dump();
    const Json& value = (*checked)["value"];
    EXPECT_EQ(value.value("version", ""), "2.14.0") << checked->dump();
    return remote_invoke(m_pid, "plugin:updater|download_and_install",
                         {{"rid", value.value("rid", 0)},
                          {"onEvent", "__CHANNEL__:5"},
                          {"restartAfterInstall", true}});
  }
  // The program the setup started once this one ended: its version and its arguments.
  void expect_started_after_setup(const std::string& version) {
    ASSERT_TRUE(wait_for([&] { return !process_alive(m_pid); }, std::chrono::seconds(30)))
        << "the program did not end for the setup";
    ASSERT_TRUE(wait_for_instance(m_pid)) << "no program after the setup: " << read_setup_log();
    const DWORD pid = instance_pid();
    const fs::path exe = install_dir() / "palomire.exe";
    EXPECT_EQ(file_version(exe), version);
    EXPECT_EQ(reg_string(kUninstallKey, L"DisplayVersion"), widen(version));
    const auto args = command_line_of(pid);
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(fs::path(args[0]), exe);
    EXPECT_EQ(args[1], widen(kArguments[0]));
    EXPECT_EQ(args[2], widen(kArguments[1]));
    for (const char* leftover : {".palomire-incoming", ".palomire-previous"})
      EXPECT_FALSE(fs::exists(install_dir() / leftover)) << leftover;
    m_pid = pid;
  }

  DWORD m_pid = 0;
};

TEST_F(Update, RefusedFailedAndThenInstalled) {
  const std::string installed = read_file(install_dir() / "palomire.exe");

  // A setup run while the program runs on: it waits its bound (3 s in this build, 30 s in the
  // shipped one), then, asking nothing in quiet mode, ends with 3 and changes nothing.
  EXPECT_EQ(run_setup(dist() / "palomire-2.13.1-setup.exe", {"/S"}), 3u) << read_setup_log();
  EXPECT_NE(read_setup_log().find("Palomire is still running after 3 seconds; nothing was changed "
                                  "(exit code 3)"),
            std::string::npos)
      << read_setup_log();
  EXPECT_TRUE(process_alive(m_pid));
  EXPECT_EQ(read_file(install_dir() / "palomire.exe"), installed);

  // A setup that is not the one signed: refused after the download; 2.13.1 runs on.
  std::string tampered =
      read_file(path_of(PALOMIRE_TEST_DIST) / "www" / "palomire-2.14.0-setup.exe");
  ASSERT_GT(tampered.size(), 4096u);
  tampered[tampered.size() / 2] ^= 0x01;
  const fs::path folder = path_of(env(L"PALOMIRE_TEST_HTTPS_DIR"));
  std::ofstream(folder / "tampered-setup.exe", std::ios::binary) << tampered;
  set_routes({{"/palomire-2.14.0-setup.exe", {{"body_file", "tampered-setup.exe"}}}});
  const auto refused = check_and_install();
  ASSERT_TRUE(refused.has_value()) << "the program ended for a setup whose signature fails";
  EXPECT_EQ(refused->value("error", ""), "The signature verification failed") << refused->dump();
  EXPECT_TRUE(process_alive(m_pid));
  EXPECT_EQ(read_file(install_dir() / "palomire.exe"), installed);

  // A setup that fails part-way (a file it must replace is held open without delete sharing):
  // the installed files are put back, and 2.13.1 starts again with its arguments.
  set_routes(Json::object());
  {
    HANDLE held = ::CreateFileW((install_dir() / "WebView2Loader.dll").wstring().c_str(),
                                GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(check_and_install().has_value()) << "the setup did not start";
    expect_started_after_setup("2.13.1");
    ::CloseHandle(held);
  }
  EXPECT_EQ(read_file(install_dir() / "palomire.exe"), installed);
  EXPECT_NE(read_setup_log().find("the installed version was kept (exit code 4)"),
            std::string::npos)
      << read_setup_log();

  // The update: the program ends, the setup waits for it, replaces the files and starts 2.14.0.
  // The user removed the Start-menu shortcut: the update leaves it removed.
  ASSERT_TRUE(fs::remove(shortcut()));
  EXPECT_FALSE(check_and_install().has_value()) << "the setup did not start";
  expect_started_after_setup("2.14.0");
  const std::string log = read_setup_log();
  EXPECT_NE(log.find("parameters [/P /UPDATE /R ], program arguments [\"palomire://chat/9\" "
                     "\"two words \\\"quoted\\\" end\\\\\"]"),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(shortcut()));
  EXPECT_NE(log.find("The Start-menu shortcut was removed; the update leaves it so"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Installed Palomire 2.14.0"), std::string::npos) << log;

  // Removed with the user's data, when asked for.
  quit_program(m_pid);
  ASSERT_TRUE(fs::exists(window_state_file()));
  quiet_uninstall(L" /REMOVEDATA");
  expect_nothing_installed();
  EXPECT_FALSE(fs::exists(window_state_file().parent_path()));
  EXPECT_FALSE(fs::exists(log_file().parent_path().parent_path()));
  EXPECT_NE(read_setup_log().find("Your data was removed"), std::string::npos) << read_setup_log();
}

}  // namespace
}  // namespace palomire::win32_testing
