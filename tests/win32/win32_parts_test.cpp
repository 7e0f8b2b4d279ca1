// The Windows implementations of the building blocks: PNG over WIC, icons, secure random, IDNA,
// known folders, download files made exclusively, OS facts, the badge renderer over the FreeType
// built here, the thread with a chosen stack, and the installer launch through ShellExecuteW.
#include <regex>
#include <set>
#include <thread>

#include "app/tray/badge/render_badge.hpp"
#include "base/file_names.hpp"
#include "base/icon_win32.hpp"
#include "base/png.hpp"
#include "base/random.hpp"
#include "base/random_win32.hpp"
#include "base/stack_thread.hpp"
#include "base/url.hpp"
#include "services/os_info/os_facts.hpp"
#include "services/updater/installer.hpp"
#include "win32_test_support.hpp"

namespace palomire::win32_testing {
namespace {

// Four bytes per pixel, row by row: red follows x, green follows y, so swapped channels, swapped
// axes or a wrong row length all change the bytes. The casts keep the low eight bits, so x = 37
// gives 259, stored as 3. With the sizes used here alpha is 0 at the first pixel alone, and some
// pixels are brighter than their alpha: (1, 0) is red 7 with alpha 5.
Image gradient(std::uint32_t w, std::uint32_t h) {
  Image image{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      image.rgba.insert(image.rgba.end(),
                        {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 11),
                         static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>((x + y) * 5)});
  return image;
}

TEST(Win32Png, EncodedPicturesDecodeToTheSameBytes) {
  for (auto [w, h] :
       std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}, {19, 21}, {48, 50}}) {
    const Image image = gradient(w, h);
    auto png = encode_png(image);
    ASSERT_TRUE(png.has_value()) << png.error_text();
    // A PNG signature starts with 0x89 and then the letters PNG, so the second byte is the first
    // readable one.
    EXPECT_EQ((*png)[1], 'P');
    auto back = decode_png(*png);
    ASSERT_TRUE(back.has_value()) << back.error_text();
    EXPECT_EQ(*back, image) << w << "x" << h;
  }
  // Two by two pixels need 16 bytes; three must give an error rather than a read past the end of
  // the vector.
  EXPECT_FALSE(encode_png(Image{2, 2, {1, 2, 3}}).has_value());
  EXPECT_FALSE(decode_png(std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'p', 'n', 'g', '!', 0}));
}

// The renderer built for Windows (FreeType 2.11 compiled here, WIC PNG) draws the same pixels as
// the Linux build's golden files.
TEST(Win32Badge, RendererMatchesTheGoldenPictures) {
  const fs::path golden = fs::path(PALOMIRE_TEST_SOURCE_DIR) / "tests" / "data" / "badge";
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(golden)) {
    std::smatch m;
    // A named string, because the smatch keeps iterators into it and is read further down.
    const std::string name = entry.path().filename().string();
    // The file name carries the arguments of the call: 48_-1_muted.png would mean size 48, count
    // -1, muted. Files named otherwise are skipped.
    if (!std::regex_match(name, m, std::regex(R"((\d+)_(-?\d+)_(muted|unmuted)\.png)"))) continue;
    const std::string bytes = read_file(entry.path());
    auto want =
        decode_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(want.has_value()) << name;
    // Both sides are compared after decoding, so a different compression of the same pixels is no
    // failure.
    auto got = decode_png(render_badge(static_cast<std::uint32_t>(std::stoul(m[1])),
                                       std::stoi(m[2]), m[3] == "muted"));
    ASSERT_TRUE(got.has_value()) << name;
    EXPECT_EQ(*got, *want) << name;
    ++compared;
  }
  // Without this, a folder where no name fits the pattern would pass with nothing compared.
  EXPECT_GT(compared, 0) << "no golden badge pictures in " << golden.string();
}

TEST(Win32Icon, RgbaSurvivesTheTripThroughAnHicon) {
  // Alpha varies over this picture, so the icon's own alpha has to be used and not its mask.
  // Colours brighter than their alpha, such as red 7 with alpha 5 at (1, 0), would not come back
  // from a premultiplied copy.
  const Image image = gradient(32, 32);
  auto icon = icon_from_image(image);
  ASSERT_TRUE(icon.has_value()) << icon.error_text();
  IconHandle owned(*icon);
  auto back = image_from_icon(owned.get());
  ASSERT_TRUE(back.has_value()) << back.error_text();
  EXPECT_EQ(*back, image);
}

TEST(Win32Icon, AllZeroAlphaTakesTheMask) {
  // An old-style icon: colour without alpha, the shape in the mask.
  constexpr int kSide = 16;
  // In memory each pixel is 99 66 33 00, that is blue, green, red, alpha, while an Image has red
  // first. The checks below therefore expect 0x33 at offset 0 and 0x99 at offset 2.
  std::vector<std::uint32_t> colour(kSide * kSide, 0x00336699);  // 0xAARRGGBB, alpha 0
  HBITMAP colour_bitmap = ::CreateBitmap(kSide, kSide, 1, 32, colour.data());
  // Mask rows of 16 bits: the left half 0 (opaque), the right half 1 (transparent).
  std::vector<std::uint8_t> mask(kSide * 2);
  // CreateBitmap takes rows padded to 16 bits, so 16 one-bit pixels fill exactly two bytes. The
  // first byte holds the left eight pixels.
  for (int y = 0; y < kSide; ++y) {
    mask[y * 2] = 0x00;
    mask[y * 2 + 1] = 0xFF;
  }
  HBITMAP mask_bitmap = ::CreateBitmap(kSide, kSide, 1, 1, mask.data());
  ICONINFO info{TRUE, 0, 0, mask_bitmap, colour_bitmap};
  // CreateIconIndirect copies both bitmaps, so they can be deleted at once, before an ASSERT below
  // could leave the test and leak them.
  IconHandle icon(::CreateIconIndirect(&info));
  ::DeleteObject(colour_bitmap);
  ::DeleteObject(mask_bitmap);
  ASSERT_NE(icon.get(), nullptr);
  auto image = image_from_icon(icon.get());
  ASSERT_TRUE(image.has_value()) << image.error_text();
  // The outer columns and the two on either side of the edge between the halves, where a mask read
  // with the wrong bit order or shifted by one would show.
  for (int x : {0, 7, 8, 15}) {
    // Row 3, four bytes per pixel: for x = 8 this is (48 + 8) * 4 = 224, with the alpha at 227.
    const std::size_t at = static_cast<std::size_t>(3 * kSide + x) * 4;
    EXPECT_EQ(image->rgba[at + 3], x < 8 ? 255 : 0) << x;
    if (x < 8) {
      EXPECT_EQ(image->rgba[at], 0x33) << "red";
      EXPECT_EQ(image->rgba[at + 2], 0x99) << "blue";
    }
  }
}

TEST(Win32Random, UuidsFromTheSystemSource) {
  // Wine 8 has no bcryptprimitives.dll, so there the fallback runs; Windows 10 and later use
  // ProcessPrng.
  const std::string source(secure_random_source());
  EXPECT_TRUE(source == "ProcessPrng" || source == "BCryptGenRandom") << source;
  std::set<std::string> seen;
  // The fixed 4 is the version digit, and 8, 9, a or b is what the two variant bits 10 leave
  // possible. Upper-case digits do not match.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 64; ++i) {
    auto uuid = random_uuid_v4();
    ASSERT_TRUE(uuid.has_value()) << uuid.error_text();
    EXPECT_TRUE(std::regex_match(*uuid, form)) << *uuid;
    seen.insert(*uuid);
  }
  // A repeated UUID would collapse in the set and leave fewer than 64.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Win32Url, NonAsciiHostsGoThroughTheSystemIdna) {
  struct Case {
    const char* input;
    const char* host;  // nullptr: refused
  };
  // Each label is encoded on its own, so "example" stays as it is. Capitals are folded first: ÄÖÜ
  // gives the name of äöü. A plain ASCII host must come through unchanged.
  for (const Case& c :
       {Case{"https://bücher.example/", "xn--bcher-kva.example"},
        Case{"https://ÄÖÜ.example/", "xn--4ca0bs.example"}, Case{"https://☃.net/", "xn--n3h.net"},
        Case{"https://plain.example/", "plain.example"}}) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->host(), c.host) << c.input;
  }
}

TEST(Win32KnownFolders, RoamingAndLocalApplicationData) {
  auto roaming = roaming_app_folder(kIdentifier);
  auto local = local_app_folder(kIdentifier);
  auto logs = log_folder(kIdentifier);
  ASSERT_TRUE(roaming && local && logs);
  // The same folders the system names in the user's environment.
  EXPECT_EQ(*roaming, path_of(env(L"APPDATA")) / std::string(kIdentifier));
  EXPECT_EQ(*local, path_of(env(L"LOCALAPPDATA")) / std::string(kIdentifier));
  EXPECT_EQ(*logs, *local / "logs");
}

// A download's file: the first name for which nothing (file, folder, companion) is there, in the
// user's characters; a name Windows would read as a stream or a path is refused, making nothing.
TEST(Win32FileNames, ExclusiveCreationTakesTheFirstFreeNameOnly) {
  const fs::path folder = path_of(env(L"TEMP")) / "palomire file names";
  std::error_code ec;
  fs::remove_all(folder, ec);
  // Returns true only when it created something, so this also shows that the clean-up above
  // removed what an earlier run had left.
  ASSERT_TRUE(fs::create_directories(folder / "notes (1).txt"));
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // calls under test look at the folder.
  std::ofstream(folder / "notes.txt") << "the user's notes";
  std::ofstream(folder / "notes (2).txt.part") << "a partial file";
  constexpr std::string_view kPart[] = {".part"};

  // The candidates fall one by one: notes.txt is a file, notes (1).txt is a folder, notes (2).txt
  // is free itself but its .part companion exists. Number 3 is the first with neither.
  auto made = create_unused_file(folder, "notes.txt", kPart);
  ASSERT_TRUE(made.has_value()) << made.error_text();
  EXPECT_EQ(*made, folder / "notes (3).txt");
  EXPECT_EQ(fs::file_size(*made), 0u);
  EXPECT_EQ(read_file(folder / "notes.txt"), "the user's notes");
  EXPECT_EQ(read_file(folder / "notes (2).txt.part"), "a partial file");

  const std::string unicode = "Grüße – 日本.txt";
  auto wide_name = create_unused_file(folder, unicode);
  ASSERT_TRUE(wide_name.has_value()) << wide_name.error_text();
  // Compared as wide text, since a narrow path string on Windows goes through the code page, which
  // may lack these characters.
  EXPECT_EQ(wide_name->filename().wstring(), widen(unicode));
  EXPECT_TRUE(fs::is_regular_file(folder / widen(unicode)));

  for (const char* refused : {"notes.txt:stream", "what?.txt", "a<b>.txt", "pipe|.txt"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(create_unused_file(folder, refused).has_value());
  }
  std::size_t entries = 0;
  for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it) ++entries;
  EXPECT_EQ(entries, 5u);  // the three of the user's and the two made
  EXPECT_EQ(read_file(folder / "notes.txt"), "the user's notes");
  fs::remove_all(folder, ec);
}

// The version as the registry of the running system states it, read without RtlGetVersion.
std::string registry_version() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
    return {};
  // RRF_RT_REG_SZ refuses other value types, and RegGetValueW guarantees the terminating zero that
  // narrow needs. The size is in bytes, 128 for the 64 characters; a missing or longer value gives
  // an empty string.
  auto text = [&](const wchar_t* name) {
    wchar_t value[64];
    DWORD size = sizeof(value);
    if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
      return std::string();
    return narrow(value);
  };
  DWORD major = 0;
  DWORD minor = 0;
  DWORD size = sizeof(DWORD);
  std::string version;
  // Windows 10 and later keep the version in these two numbers, while their CurrentVersion text
  // stays at 6.3. The text is therefore read only where the numbers are missing. With build 19045
  // the result is 10.0.19045.
  if (::RegGetValueW(key, nullptr, L"CurrentMajorVersionNumber", RRF_RT_REG_DWORD, nullptr, &major,
                     &size) == ERROR_SUCCESS) {
    // The size goes in as the buffer's capacity and comes out as the length written, so it is set
    // again before the next call.
    size = sizeof(DWORD);
    ::RegGetValueW(key, nullptr, L"CurrentMinorVersionNumber", RRF_RT_REG_DWORD, nullptr, &minor,
                   &size);
    version = std::to_string(major) + "." + std::to_string(minor);
  } else {
    version = text(L"CurrentVersion");
  }
  version += "." + text(L"CurrentBuildNumber");
  ::RegCloseKey(key);
  return version;
}

TEST(Win32StackThread, RunsTheWorkOnAThreadWithTheStackAskedForAndWaits) {
  // Far above the default reservation of 1 MiB, so that a size left unset shows.
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  // The lambda writes to locals of this function by reference. That works without a lock because
  // the call returns only after the work has ended.
  auto r = run_on_stack_thread(kStack, "palomire-test", [&] {
    ran_on = std::this_thread::get_id();
    ::GetCurrentThreadStackLimits(&low, &high);
  });
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_NE(ran_on, caller);
  // This check also proves that the work ran: otherwise both limits would still be 0. The system
  // may round a reservation up, hence at least 8 MiB and not exactly that.
  EXPECT_GE(high - low, kStack);
}

TEST(Win32OsFacts, WindowsVersionFromRtlGetVersion) {
  const OsFacts facts = query_os_facts();
  EXPECT_EQ(facts.os_type, "windows");
  EXPECT_EQ(facts.eol, "\r\n");
  EXPECT_EQ(facts.arch, "x86_64");
  EXPECT_EQ(facts.exe_extension, "exe");
  // Three numbers and nothing after them: a fourth part, such as the update revision, would fail
  // the match.
  EXPECT_TRUE(std::regex_match(facts.version, std::regex(R"(\d+\.\d+\.\d+)"))) << facts.version;
  // Not capped at the manifest's (absent) compatibility entries, as GetVersionEx would be.
  EXPECT_EQ(facts.version, registry_version());
}

// Each test gets a record path in the temporary folder, handed to the test installer through an
// environment variable that the started process inherits. Whether the record exists then tells
// whether an installer ran.
class Win32Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    m_record = fs::path(temp) / "palomire-installer-record.txt";
    // A record left by an earlier run would look like a start in this one. The error code is
    // ignored, since usually there is nothing to remove.
    fs::remove(m_record, m_ec);
    ::SetEnvironmentVariableW(L"PALOMIRE_TEST_INSTALLER_RECORD", m_record.wstring().c_str());
    m_settings.config.windows_install_mode = InstallMode::Passive;
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(L"PALOMIRE_TEST_INSTALLER_RECORD", nullptr);
  }

  std::vector<std::uint8_t> installer_bytes() {
    const std::string bytes = read_file(bin_dir() / "palomire_test_installer.exe");
    // The iterators cannot become bytes, so the braces pick the vector's range constructor and not
    // a list of two elements.
    return {bytes.begin(), bytes.end()};
  }

  fs::path m_record;
  std::error_code m_ec;
  updater::UpdaterSettings m_settings;
};

TEST_F(Win32Installer, SetupProgramStartsThroughShellExecuteWithItsParameters) {
  const auto package = installer_bytes();
  ASSERT_GT(package.size(), 2u);
  ASSERT_EQ(updater::detect_package_format(package), updater::PackageFormat::SetupProgram);
  updater::InstallInputs inputs;
  inputs.version = "2.14.0";
  inputs.relaunch = true;
  inputs.program_arguments = {"palomire://chat/1", "two words"};
  auto prepared = updater::prepare_install(m_settings, package, inputs);
  ASSERT_TRUE(prepared.has_value()) << prepared.error_text();
  EXPECT_EQ(prepared->command.file.extension(), ".exe");
  auto launcher = updater::make_platform_installer_launcher();
  auto started = updater::start_installer(*prepared, *launcher);
  ASSERT_TRUE(started.has_value()) << started.error_text();
  // The launch does not wait for the installer to finish, so the record is polled for.
  ASSERT_TRUE(wait_for([&] { return fs::exists(m_record); })) << "the installer did not run";
  // The switches come first, then /ARGS and the program's arguments in their order, each in its
  // own quotes, even the link that has no space.
  EXPECT_EQ(read_file(m_record), "/P /UPDATE /R /ARGS \"palomire://chat/1\" \"two words\"");
}

TEST_F(Win32Installer, ShellExecuteFailuresGiveTheirTexts) {
  const auto package = installer_bytes();
  updater::InstallInputs inputs;
  inputs.version = "2.14.0";
  auto prepared = updater::prepare_install(m_settings, package, inputs);
  ASSERT_TRUE(prepared.has_value()) << prepared.error_text();
  // The package stays as written; the program to start does not exist: code 2, the system's text.
  prepared->command.file = prepared->command.package.parent_path() / "missing-setup.exe";
  auto launcher = updater::make_platform_installer_launcher();
  // The launcher is called directly with the changed command, so the error text checked below is
  // its own.
  auto started = launcher->launch(prepared->command);
  ASSERT_FALSE(started.has_value());
  wchar_t* text = nullptr;
  ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // The expected text is asked from the system, so the test holds in any display language. If
  // FormatMessageW failed, the pointer is still null, which LocalFree accepts.
  std::string expected = text ? narrow(text) : "";
  ::LocalFree(text);
  // System messages end with a line break, which the launcher's error text must not carry.
  while (!expected.empty() &&
         (expected.back() == '\n' || expected.back() == '\r' || expected.back() == ' '))
    expected.pop_back();
  EXPECT_EQ(started.error_text(), expected);
  EXPECT_FALSE(fs::exists(m_record));
}

TEST_F(Win32Installer, MsiexecLivesUnderSystemRoot) {
  const std::string root = env(L"SYSTEMROOT");
  ASSERT_FALSE(root.empty());
  const std::string path = updater::msiexec_path(root);
  EXPECT_EQ(path, root + "\\System32\\msiexec.exe");
  EXPECT_TRUE(fs::exists(path_of(path))) << path;
}

}  // namespace
}  // namespace palomire::win32_testing
