// The real palomire.exe as separate processes: one instance per user, the launch message over
// WM_COPYDATA, the tray and the close button of a running program, its files after it quit.
#include <regex>

#include "config/config.hpp"
#include "services/single_instance/launch_message.hpp"
#include "services/single_instance/single_instance.hpp"
#include "win32_test_support.hpp"

namespace palomire::win32_testing {
namespace {

fs::path program() { return bin_dir() / "palomire.exe"; }

fs::path fresh_folder(const std::string& name) {
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const fs::path folder = fs::path(temp) / path_of(name);
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  return folder;
}

HWND instance_window() {
  return ::FindWindowW(L"io.lumrok.palomire-sic", L"io.lumrok.palomire-siw");
}

LRESULT send_copy_data(HWND target, ULONG_PTR kind, const std::string& bytes) {
  COPYDATASTRUCT data{};
  data.dwData = kind;
  data.cbData = static_cast<DWORD>(bytes.size());
  data.lpData = const_cast<char*>(bytes.data());
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 20000,
                        &result);
  return static_cast<LRESULT>(result);
}

// This process is the running instance (the single-instance service on a Win32 back-end with a
// recording callback); the real program is the second launch.
class SecondLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto app = create_app();
    ASSERT_TRUE(app.has_value());
    m_app = std::move(*app);
    auto config = build_app_config();
    ASSERT_TRUE(config.has_value());
    AppSpec spec;
    spec.services.push_back(std::make_unique<SingleInstanceService>(
        [this](App&, const std::vector<std::string>& args, const std::string& cwd) {
          m_launches.push_back({cwd, args});
        }));
    ASSERT_TRUE(m_app->build(*config, std::move(spec)));
    ASSERT_EQ(m_app->service<SingleInstanceService>()->role(), InstanceRole::First);
    ASSERT_NE(instance_window(), nullptr);
  }
  Win32App& win32() { return static_cast<Win32App&>(*m_app); }

  std::unique_ptr<App> m_app;
  std::vector<LaunchMessage> m_launches;
};

TEST_F(SecondLaunch, HandsItsWorkingDirectoryAndArgumentsOverAndExitsZero) {
  const fs::path cwd = fresh_folder("palomire second launch ü");
  ChildProcess second(program(), {"palomire://chat/42?from=test", "x y", "a|b"}, cwd);
  ASSERT_TRUE(second.started());
  std::optional<DWORD> status;
  // The second process waits in SendMessage until our loop has run the callback.
  win32().pump_until(
      [&] {
        status = second.wait(std::chrono::milliseconds(0));
        return status.has_value();
      },
      std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "the second launch did not end";
  EXPECT_EQ(*status, 0u);
  ASSERT_EQ(m_launches.size(), 1u);
  EXPECT_EQ(path_of(m_launches[0].working_directory), cwd);
  ASSERT_EQ(m_launches[0].arguments.size(), 4u);
  EXPECT_TRUE(m_launches[0].arguments[0].ends_with("palomire.exe")) << m_launches[0].arguments[0];
  // "|" separates parts, so the "|" inside "a|b" is sent as "%7C".
  EXPECT_EQ(
      std::vector<std::string>(m_launches[0].arguments.begin() + 1, m_launches[0].arguments.end()),
      (std::vector<std::string>{"palomire://chat/42?from=test", "x y", "a%7Cb"}));
  // It made no window of its own.
  EXPECT_TRUE(windows_of(second.pid(), L"PalomireWindow").empty());
}

TEST_F(SecondLaunch, CopyDataOfAnotherKindIsAnsweredOneAndIgnored) {
  HWND target = instance_window();
  std::thread sender([&] {
    EXPECT_EQ(send_copy_data(target, 7, std::string("C:\\|palomire.exe\0", 17)), 1);
    EXPECT_EQ(send_copy_data(target, kLaunchMessageKind + 1, std::string("x|y\0", 4)), 1);
  });
  win32().pump_until([] { return false; }, std::chrono::milliseconds(500));
  sender.join();
  EXPECT_TRUE(m_launches.empty());
  // The launch kind itself is taken.
  std::thread launcher([&] {
    EXPECT_EQ(send_copy_data(target, kLaunchMessageKind, std::string("C:\\|palomire.exe\0", 17)),
              1);
  });
  win32().pump_until([&] { return !m_launches.empty(); }, std::chrono::seconds(5));
  launcher.join();
  ASSERT_EQ(m_launches.size(), 1u);
  EXPECT_EQ(m_launches[0].working_directory, "C:\\");
}

// Two processes of the real program, driven as Explorer and the user would.
TEST(RealProgram, SecondLaunchTrayCloseAndQuit) {
  // Physical pixels for our reads of its windows (an unaware caller sees them scaled to 96 DPI).
  enable_per_monitor_dpi();
  clean_app_folders();
  ASSERT_EQ(instance_window(), nullptr) << "another instance is running";
  ChildProcess first(program(), {}, fresh_folder("palomire first"));
  ASSERT_TRUE(first.started());
  HWND client = nullptr;
  ASSERT_TRUE(wait_for([&] {
    auto found = windows_of(first.pid(), L"PalomireWindow");
    client = found.empty() ? nullptr : found.front();
    return client != nullptr && ::IsWindowVisible(client) && instance_window() != nullptr;
  })) << "the program did not show its window";

  const UINT dpi = ::GetDpiForWindow(client);
  EXPECT_GT(dpi, 0u);
  // Sized in logical pixels: the program is DPI-aware (set at run time, not by its manifest).
  RECT inner{};
  ::GetClientRect(client, &inner);
  EXPECT_EQ(inner.right, std::lround(1088 * dpi / 96.0)) << "at " << dpi << " DPI";
  EXPECT_EQ(inner.bottom, std::lround(700 * dpi / 96.0)) << "at " << dpi << " DPI";

  // Another kind of copy data: answered 1, nothing else happens.
  EXPECT_EQ(send_copy_data(instance_window(), 7, std::string("x|y\0", 4)), 1);
  EXPECT_TRUE(::IsWindowVisible(client));
  EXPECT_EQ(windows_of(first.pid(), L"PalomireWindow").size(), 1u);

  // The close button hides the last window; the program runs on.
  ::SendMessageW(client, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wait_for([&] { return !::IsWindowVisible(client); }));
  EXPECT_TRUE(::IsWindow(client));
  EXPECT_FALSE(first.wait(std::chrono::milliseconds(0)).has_value());

  // A second launch with a link: it ends with 0; the first logs the link and shows its window.
  ChildProcess second(program(), {"palomire://open/chat?id=9"}, fresh_folder("palomire second"));
  ASSERT_TRUE(second.started());
  auto status = second.wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "the second launch did not end";
  EXPECT_EQ(*status, 0u);
  EXPECT_TRUE(windows_of(second.pid(), L"PalomireWindow").empty());
  EXPECT_TRUE(wait_for([&] { return ::IsWindowVisible(client); }))
      << "the deep link did not bring the window back";
  EXPECT_TRUE(wait_for([&] {
    return read_file(log_file()).find("Deep link received: [") != std::string::npos;
  })) << read_file(log_file());
  EXPECT_NE(read_file(log_file()).find("[app_lib::deeplink][INFO] Deep link received: "),
            std::string::npos);

  // The tray: left button up hides the visible window.
  auto trays = windows_of(first.pid(), L"PalomireTray");
  ASSERT_EQ(trays.size(), 1u);
  auto tray_mouse = [&](UINT event) {
    ::SendMessageW(trays[0], WM_APP + 0x21, MAKEWPARAM(5, 5), MAKELPARAM(event, 1));
  };
  tray_mouse(WM_LBUTTONUP);
  EXPECT_TRUE(wait_for([&] { return !::IsWindowVisible(client); }));

  // The menu's second item quits with status 0.
  std::thread chooser = choose_menu_item(first.pid(), 1);
  ::PostMessageW(trays[0], WM_APP + 0x21, MAKEWPARAM(5, 5), MAKELPARAM(WM_CONTEXTMENU, 1));
  chooser.join();
  auto exit_status = first.wait(std::chrono::seconds(30));
  ASSERT_TRUE(exit_status.has_value()) << "Quit did not end the program";
  EXPECT_EQ(*exit_status, 0u);

  // Its files, in the Wine user's known folders.
  const std::string state_text = read_file(window_state_file());
  auto state = parse_json(state_text);
  ASSERT_TRUE(state.has_value()) << window_state_file().string() << ": " << state_text;
  EXPECT_EQ(state_text, state->dump(2));
  ASSERT_EQ(state->size(), 1u);
  const Json& entry = state->begin().value();
  EXPECT_EQ(state->begin().key(), "main");
  EXPECT_EQ(entry["visible"], false);  // hidden by the tray click before Quit
  // 1088 by 700 logical pixels at the window's DPI (the prefix runs at 120 DPI, a scale of 1.25).
  EXPECT_EQ(entry["width"], std::lround(1088 * dpi / 96.0));
  EXPECT_EQ(entry["height"], std::lround(700 * dpi / 96.0));
  const std::regex line(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]+\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] .*)");
  std::istringstream lines(read_file(log_file()));
  int count = 0;
  for (std::string l; std::getline(lines, l); ++count) EXPECT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_GT(count, 0);
}

// The program as shipped (bin/palomire.exe beside the SDK's loader) on a system without the
// WebView2 runtime, as Wine is; and a copy that lost its loader. Either way the first window
// cannot be made: the program says why on standard error and ends with status 1 (the tray icon
// is made only after the first window, so none is left behind).
TEST(RealProgramWithoutTheEngine, StopsWithTheFatalTextAndStatusOne) {
  const fs::path shipped = bin_dir().parent_path();
  ASSERT_TRUE(fs::exists(shipped / "WebView2Loader.dll")) << shipped.string();
  struct Case {
    std::string name;
    bool with_loader;
    std::string says;
  };
  for (const Case& c : std::vector<Case>{
           {"no runtime", true,
            "Failed to open main window: the WebView2 runtime is not installed (0x"},
           {"no loader", false,
            "Failed to open main window: WebView2Loader.dll, which belongs beside the program, "
            "cannot be loaded"},
       }) {
    clean_app_folders();
    ASSERT_EQ(instance_window(), nullptr) << "another instance is running";
    const fs::path folder = fresh_folder("palomire " + c.name);
    fs::copy_file(shipped / "palomire.exe", folder / "palomire.exe");
    if (c.with_loader) fs::copy_file(shipped / "WebView2Loader.dll", folder / "WebView2Loader.dll");
    ChildProcess program(folder / "palomire.exe", {}, folder, folder / "stderr.txt");
    ASSERT_TRUE(program.started()) << c.name;
    auto status = program.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << c.name << ": the program did not end";
    EXPECT_EQ(*status, 1u) << c.name;
    const std::string said = read_file(folder / "stderr.txt");
    const std::string line = said.substr(
        said.rfind("palomire: Failed") == std::string::npos ? 0 : said.rfind("palomire: Failed"));
    EXPECT_TRUE(line.starts_with("palomire: " + c.says)) << c.name << ": " << said;
    if (c.with_loader) {
      EXPECT_NE(line.find("https://developer.microsoft.com/microsoft-edge/webview2/"),
                std::string::npos)
          << said;
    }
  }
}

}  // namespace
}  // namespace palomire::win32_testing
