// Installing a verified package: recognition, the archive rules, the private folders, the two
// installer command lines and the shell's execute codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <fstream>

#include "../support/https_server.hpp"
#include "../support/log_capture.hpp"
#include "services/updater/archive.hpp"
#include "services/updater/installer.hpp"

namespace palomire::updater {
namespace {

using palomire::testing::LogCapture;
using palomire::testing::read_file;

// Views the string's own storage, so the string must outlive the span. Calls such as
// bytes_of(make_zip(...)) rely on the temporary living until the full expression ends.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A name ending in '/' makes a folder and its content is ignored. With symlink set, the content is
// the link's target.
struct ZipEntry {
  std::string name;
  std::string content;
  bool symlink = false;
};

// A ZIP archive made in memory with libzip.
std::string make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close gives up the archive's reference to the source. This extra one keeps the buffer for
  // reading the bytes back, until zip_source_free releases it.
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  for (const auto& e : entries) {
    if (e.name.ends_with('/')) {
      zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // With 0 as the last argument libzip neither copies nor frees the content. It is read when the
    // archive is closed, so it must stay in place until then.
    zip_source_t* data = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, e.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    // After a failed add the source still belongs to the caller and has to be freed. The entry is
    // then left out without a message.
    if (index < 0) {
      zip_source_free(data);
      continue;
    }
    // ZIP keeps the Unix mode in the upper 16 bits of the external attributes. 0120777 is the
    // symbolic link type 0120000 with the permissions 0777.
    if (e.symlink)
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       (0120777u) << 16);
  }
  // Closing writes the entries and the central directory into the source, so its size and bytes
  // can be taken only afterwards. The seek to the end measures it, the seek back makes the read
  // start at byte 0.
  zip_close(archive);
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&error);
  return bytes;
}

// Starts nothing. The package is read during launch because its folder may be gone when the test
// looks. Recording comes before the failure check, so a launch told to fail is recorded too.
class RecordingLauncher : public InstallerLauncher {
 public:
  Result<void> launch(const InstallerCommand& command) override {
    commands.push_back(command);
    files.push_back(read_file(command.package));
    if (failure) return fail(*failure);
    return ok();
  }
  std::vector<InstallerCommand> commands;
  std::vector<std::string> files;  // the package as it was on disk at launch
  std::optional<std::string> failure;
};

UpdaterSettings passive() {
  UpdaterSettings s;
  s.config.windows_install_mode = InstallMode::Passive;
  return s;
}

TEST(InstallFormat, RecognisesPackagesByTheirFirstBytes) {
  // An explicit length fixes how many bytes a case holds: eight bytes of the compound file
  // signature are recognised, seven are not. For ZIP, a local header, an end record or a
  // split-archive mark counts, but not a central directory header (PK 01 02). The failing !<arch>
  // cases show that the first member's full name debian-binary is needed too.
  const struct {
    std::string bytes;
    PackageFormat format;
  } cases[] = {
      {"MZ", PackageFormat::SetupProgram},
      {"MZ\x90\x00", PackageFormat::SetupProgram},
      {"M", PackageFormat::Unknown},
      {"", PackageFormat::Unknown},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), PackageFormat::InstallerPackage},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), PackageFormat::Unknown},
      {std::string("PK\x03\x04", 4), PackageFormat::ZipArchive},
      {std::string("PK\x05\x06", 4), PackageFormat::ZipArchive},
      {std::string("PK\x07\x08", 4), PackageFormat::ZipArchive},
      {std::string("PK00PK\x03\x04", 8), PackageFormat::ZipArchive},
      {std::string("PK\x01\x02", 4), PackageFormat::Unknown},
      {"PK", PackageFormat::Unknown},
      {"#!/bin/sh\n", PackageFormat::Unknown},
      {"!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n",
       PackageFormat::DebianPackage},
      {"!<arch>\ndebian-binar", PackageFormat::Unknown},
      {"!<arch>\ncontrol.tar.xz  ", PackageFormat::Unknown},  // an ar archive, not a package
      {std::string("\x28\xB5\x2F\xFD\x04", 5), PackageFormat::ZstdTar},
      {std::string("\x28\xB5\x2F", 3), PackageFormat::Unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detect_package_format(bytes_of(c.bytes)), c.format) << c.bytes.size();
}

TEST(InstallCommandLine, QuotesArgumentsForSetupPrograms) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {"/flag", R"("/flag")"},
      {"palomire://open/chat", R"("palomire://open/chat")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a"b)", R"(a\"b)"},
      {R"(back\slash)", R"(back\slash)"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(x\"y)", R"(x\\\"y)"},
      {R"(x\\"y)", R"(x\\\\\"y)"},
      {R"(end\\)", R"(end\\)"},
  };
  for (const auto& [argument, quoted] : cases)
    EXPECT_EQ(quote_windows_argument(argument), quoted) << argument;
}

TEST(InstallCommandLine, QuotesArgumentsInsideLaunchAppArgs) {
  // The result goes inside LAUNCHAPPARGS="...", where a quote is written as two. So a"b gets an
  // opening "", four marks for the inner quote and a closing "". In -name=two words the quotes go
  // round the value alone; -flag two has no '=' and is quoted whole. Unlike in
  // quote_windows_argument, a tab causes no quoting and an empty argument stays empty.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"two words", R"(""two words"")"},
      {R"(a"b)", R"(""a""""b"")"},
      {"-name=value", "-name=value"},
      {"-name=two words", R"(-name=""two words"")"},
      {R"(--title=say "hi")", R"(--title=""say """"hi"""""")"},
      {"-flag two", R"(""-flag two"")"},
      {"tab\tonly", "tab\tonly"},
  };
  for (const auto& [argument, quoted] : cases)
    EXPECT_EQ(msi_launch_argument(argument), quoted) << argument;
}

TEST(InstallCommandLine, BuildsTheParameterLists) {
  // For NSIS the empty argument must survive as "". For MSI it adds nothing but its separating
  // space, which is why the expected LAUNCHAPPARGS value ends in a space. Without relaunch the
  // arguments are left out, and with the basic UI NSIS gets /ARGS but no /R.
  const std::vector<std::string> args = {"palomire://chat/1", "two words", ""};
  const struct {
    std::string name;
    InstallerKind kind;
    InstallMode mode;
    bool relaunch;
    std::vector<std::string> extra;
    std::string expected;
  } cases[] = {
      {"nsis passive relaunch",
       InstallerKind::Nsis,
       InstallMode::Passive,
       true,
       {},
       R"(/P /UPDATE /R /ARGS "palomire://chat/1" "two words" "")"},
      {"nsis quiet relaunch",
       InstallerKind::Nsis,
       InstallMode::Quiet,
       true,
       {},
       R"(/S /UPDATE /R /ARGS "palomire://chat/1" "two words" "")"},
      {"nsis basic relaunch",
       InstallerKind::Nsis,
       InstallMode::BasicUi,
       true,
       {},
       R"(/UPDATE /ARGS "palomire://chat/1" "two words" "")"},
      {"nsis passive, no relaunch, extra",
       InstallerKind::Nsis,
       InstallMode::Passive,
       false,
       {"/D=x"},
       "/P /UPDATE /D=x"},
      {"msi passive relaunch",
       InstallerKind::Msi,
       InstallMode::Passive,
       true,
       {"EXTRA=1"},
       R"(/i "C:\Temp\p 1\u.msi" /passive /promptrestart EXTRA=1 AUTOLAUNCHAPP=True LAUNCHAPPARGS="palomire://chat/1 ""two words"" ")"},
      {"msi quiet",
       InstallerKind::Msi,
       InstallMode::Quiet,
       false,
       {},
       R"(/i "C:\Temp\p 1\u.msi" /quiet /promptrestart)"},
      {"msi basic",
       InstallerKind::Msi,
       InstallMode::BasicUi,
       false,
       {},
       R"(/i "C:\Temp\p 1\u.msi" /qb+ /promptrestart)"},
  };
  for (const auto& c : cases) {
    InstallerCommand command;
    command.parameters =
        c.kind == InstallerKind::Nsis
            ? nsis_parameters(c.mode, c.relaunch, args, c.extra)
            : msi_parameters(R"(C:\Temp\p 1\u.msi)", c.mode, c.relaunch, args, c.extra);
    EXPECT_EQ(command.parameter_text(), c.expected) << c.name;
  }
  EXPECT_EQ(nsis_parameters(InstallMode::Passive, true, {}, {}),
            (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS"}));
  // A known system root gives the full path of msiexec; without one the bare name is left for
  // Windows to find.
  EXPECT_EQ(msiexec_path(std::string(R"(C:\Windows)")), R"(C:\Windows\System32\msiexec.exe)");
  EXPECT_EQ(msiexec_path(std::nullopt), "msiexec.exe");
}

TEST(InstallShellExecute, MapsEveryReportedCode) {
  // The stub's text names its code, so a case shows whether the code went to the system lookup or
  // got a fixed text. ShellExecuteW reports success with values above 32, so 32 itself is still an
  // error.
  auto system_text = [](int code) { return "system text " + std::to_string(code); };
  const std::pair<std::intptr_t, std::string> cases[] = {
      {0, "the system is out of memory or resources"},
      {2, "system text 2"},
      {3, "system text 3"},
      {5, "system text 5"},
      {8, "system text 8"},
      {11, "system text 11"},
      {26, "a sharing violation occurred"},
      {27, "no application is associated with the installer"},
      {31, "no application is associated with the installer"},
      {28, "the DDE transaction failed"},
      {29, "the DDE transaction failed"},
      {30, "the DDE transaction failed"},
      {32, "the specified DLL was not found"},
      {1, "ShellExecuteW failed with code 1"},
      {4, "ShellExecuteW failed with code 4"},
      {25, "ShellExecuteW failed with code 25"},
  };
  for (const auto& [code, text] : cases)
    EXPECT_EQ(shell_execute_error_text(code, system_text), text);
}

TEST(InstallArchive, RefusesEntriesOutsideTheFolder) {
  // An empty expected string means a refusal. Backslashes count as separators, so ..\evil.exe
  // fares like ../evil.exe. sub/.. does not climb out but names the folder itself, and is refused
  // too. A colon rules out drive letters and stream names, while leading dots as in ...exe are an
  // ordinary name.
  const std::filesystem::path dir = "/tmp/x/extract";
  const std::pair<std::string, std::string> cases[] = {
      {"setup.exe", "/tmp/x/extract/setup.exe"},
      {"sub/dir/setup.exe", "/tmp/x/extract/sub/dir/setup.exe"},
      {"./a//b.exe", "/tmp/x/extract/a/b.exe"},
      {"sub\\setup.exe", "/tmp/x/extract/sub/setup.exe"},
      {"../evil.exe", ""},
      {"sub/../../evil.exe", ""},
      {"sub/..", ""},
      {"..\\evil.exe", ""},
      {"/etc/evil", ""},
      {"\\\\server\\share\\evil", ""},
      {"C:\\Windows\\evil.exe", ""},
      {"C:evil.exe", ""},
      {"setup.exe:stream", ""},
      {"", ""},
      {"./", ""},
      {"..", ""},
      {"...exe", "/tmp/x/extract/...exe"},
  };
  for (const auto& [name, expected] : cases) {
    auto path = safe_entry_path(dir, name);
    EXPECT_EQ(path ? path->string() : "", expected) << name;
  }
}

TEST(InstallArchive, ExtractsOnlySafeEntries) {
  palomire::testing::TempFolder folder;
  const auto dir = folder.path() / "out";
  std::filesystem::create_directory(dir);
  LogCapture log;
  // The last two entries are to share one name. A name stands in the entry's own header and again
  // in the central directory, so the loop below replaces each occurrence: setup.ex_ has nine
  // characters and offset 8 is the last. A replaced name no longer matches, which ends the loop.
  std::string zip = make_zip({{"../escaped.exe", "evil"},
                              {"/abs.exe", "evil"},
                              {"link.exe", "/etc/passwd", true},
                              {"docs/", ""},
                              {"docs/readme.txt", "hello"},
                              {"setup.exe", "MZ-ok"},
                              {"setup.ex_", "MZ-second"}});
  // libzip will not write two entries of one name: rename the second in the archive's bytes.
  for (std::size_t at; (at = zip.find("setup.ex_")) != std::string::npos;) zip[at + 8] = 'e';
  auto written = extract_zip(bytes_of(zip), dir);
  ASSERT_TRUE(written) << written.error_text();
  // The two are docs/readme.txt and setup.exe. The docs/ folder entry is not counted, and the
  // second setup.exe is skipped, so the first one's content stays.
  EXPECT_EQ(written->size(), 2u);
  EXPECT_EQ(read_file(dir / "setup.exe"), "MZ-ok");
  EXPECT_EQ(read_file(dir / "docs" / "readme.txt"), "hello");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "escaped.exe"));
  EXPECT_FALSE(std::filesystem::exists("/abs.exe"));
  EXPECT_FALSE(std::filesystem::exists(dir / "abs.exe"));
  EXPECT_FALSE(std::filesystem::exists(dir / "link.exe"));
  int refusals = 0;
  for (const auto& l : log.lines())
    if (l.level == LogLevel::Warn && l.message.starts_with("refused the archive entry")) ++refusals;
  // These are ../escaped.exe, /abs.exe and the link. The second setup.exe is reported in other
  // words and does not count.
  EXPECT_EQ(refusals, 3);
  EXPECT_TRUE(log.has(LogLevel::Warn, "palomire::updater",
                      "skipped the archive entry \"setup.exe\": a file of that name exists"));
  // Unpacked size and entry count are bounded.
  auto too_big = extract_zip(bytes_of(make_zip({{"a.exe", std::string(5000, 'a')}})), folder.path(),
                             {.max_total_bytes = 4000});
  // 5000 equal bytes compress to far less than 4000, so this holds only if the limit is applied to
  // the unpacked data and not to the archive's size.
  EXPECT_EQ(too_big.error_text(), "the update archive unpacks to more than 4000 bytes");
  EXPECT_FALSE(extract_zip(bytes_of(std::string("PK\x03\x04garbage", 11)), folder.path()));
}

// Each test gets its own temporary folder (TMPDIR), so that it can see everything the install
// leaves there while other tests run at the same time.
class PrepareInstallTest : public ::testing::Test {
 protected:
  // The variable belongs to the whole process, so its old value, or its absence, has to be
  // restored for the tests that follow.
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) m_old_tmpdir = old;
    setenv("TMPDIR", m_tmp.path().c_str(), 1);
  }
  void TearDown() override {
    if (m_old_tmpdir)
      setenv("TMPDIR", m_old_tmpdir->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  std::size_t tmp_entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(m_tmp.path()),
                                                  std::filesystem::directory_iterator()));
  }
  palomire::testing::TempFolder m_tmp;
  std::optional<std::string> m_old_tmpdir;

  InstallInputs inputs(bool relaunch = true) {
    InstallInputs i;
    i.version = "2.14.0";
    i.relaunch = relaunch;
    i.program_arguments = {"palomire://chat/7"};
    return i;
  }
};

TEST_F(PrepareInstallTest, WritesASetupProgramToAPrivateFolderAndStartsIt) {
  const std::string package = "MZ\x90\x00 setup program";
  auto prepared = prepare_install(passive(), bytes_of(package), inputs());
  ASSERT_TRUE(prepared) << prepared.error_text();
  const auto folder = prepared->folder.path();
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  // Mode 0700 keeps other users from reading the package or exchanging it between writing and
  // starting.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(folder.parent_path(), m_tmp.path());
  EXPECT_TRUE(folder.filename().string().starts_with("palomire-update-"));
  EXPECT_EQ(folder.filename().string().size(), std::string("palomire-update-").size() + 32);
  EXPECT_EQ(prepared->command.kind, InstallerKind::Nsis);
  // A setup program is started directly, so file is the package itself, named after the version.
  // For an MSI, file is msiexec and the package becomes a parameter.
  EXPECT_EQ(prepared->command.file, folder / "palomire-2.14.0-setup.exe");
  EXPECT_EQ(prepared->command.parameters.front(), "/P");
  EXPECT_EQ(prepared->command.parameter_text(), R"(/P /UPDATE /R /ARGS "palomire://chat/7")");
  EXPECT_EQ(read_file(prepared->command.file), package);

  LogCapture log;
  RecordingLauncher launcher;
  ASSERT_TRUE(start_installer(*prepared, launcher));
  ASSERT_EQ(launcher.commands.size(), 1u);
  EXPECT_EQ(launcher.files[0], package);
  EXPECT_TRUE(log.has(LogLevel::Debug, "palomire::updater",
                      "Executing updater " + prepared->command.file.string() +
                          " with parameters: /P /UPDATE /R /ARGS \"palomire://chat/7\""));
  // A started installer keeps its folder; it runs from there after the program ended.
  { PreparedInstall moved = std::move(*prepared); }
  EXPECT_TRUE(std::filesystem::exists(folder));
}

TEST_F(PrepareInstallTest, FailsWithTheFixedTextsAndLeavesNothingBehind) {
  // The first two fail at recognition, the others because the archive yields no usable installer:
  // the extension is matched with its case, and an installer in a subfolder does not count. An
  // escaping entry is dropped during extraction, so it ends as not found and not as an error of
  // its own.
  const struct {
    std::string name;
    std::string package;
    std::string error;
  } cases[] = {
      {"unknown format", "not an installer", std::string(kInvalidBinaryFormat)},
      {"one byte", "M", std::string(kInvalidBinaryFormat)},
      {"archive with a text file only", make_zip({{"readme.txt", "hi"}}),
       std::string(kBinaryNotInArchive)},
      {"archive with an upper-case extension only", make_zip({{"SETUP.EXE", "MZ"}}),
       std::string(kBinaryNotInArchive)},
      {"archive whose installer is in a subfolder", make_zip({{"sub/setup.exe", "MZ"}}),
       std::string(kBinaryNotInArchive)},
      {"archive whose installer escapes", make_zip({{"../setup.exe", "MZ"}}),
       std::string(kBinaryNotInArchive)},
      {"empty archive", std::string("PK\x05\x06", 4) + std::string(18, '\0'),
       std::string(kBinaryNotInArchive)},
  };
  for (const auto& c : cases) {
    auto prepared = prepare_install(passive(), bytes_of(c.package), inputs());
    ASSERT_FALSE(prepared) << c.name;
    EXPECT_EQ(prepared.error_text(), c.error) << c.name;
  }
  // One count after the loop covers each case, because they share the fixture's TMPDIR and a
  // folder left by one would still be there.
  EXPECT_EQ(tmp_entries(), 0u);
}

TEST_F(PrepareInstallTest, TakesTheFirstInstallerOfAnArchive) {
  // notes.txt comes first but is no installer, so the MSI is taken. It keeps its archive name on
  // disk.
  const std::string zip =
      make_zip({{"notes.txt", "n"}, {"Palomire_2.14.0_x64_en-US.msi", "MSI bytes"}});
  InstallInputs i = inputs();
  i.system_root = R"(C:\Windows)";
  auto prepared = prepare_install(passive(), bytes_of(zip), i);
  ASSERT_TRUE(prepared) << prepared.error_text();
  EXPECT_EQ(prepared->command.kind, InstallerKind::Msi);
  EXPECT_EQ(prepared->command.file, R"(C:\Windows\System32\msiexec.exe)");
  EXPECT_EQ(prepared->command.package, prepared->folder.path() / "Palomire_2.14.0_x64_en-US.msi");
  EXPECT_EQ(
      prepared->command.parameter_text(),
      "/i \"" + prepared->command.package.string() +
          "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"palomire://chat/7\"");
  // A failed start removes the folder again.
  RecordingLauncher launcher;
  launcher.failure = "refused";
  // The path is copied because prepared is moved from below. The inner scope runs the destructor
  // before the check; after a successful start, as in the setup program test, the same move leaves
  // the folder in place.
  const auto folder = prepared->folder.path();
  EXPECT_EQ(start_installer(*prepared, launcher).error_text(), "refused");
  { PreparedInstall dropped = std::move(*prepared); }
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(tmp_entries(), 0u);
}

TEST(InstallLauncher, TheLinuxLauncherRefusesWindowsPackages) {
  auto launcher = make_platform_installer_launcher();
  InstallerCommand command;
  command.package = "/tmp/x/palomire-2.14.0-setup.exe";
  EXPECT_EQ(launcher->launch(command).error_text(), "invalid updater binary format");
}

}  // namespace
}  // namespace palomire::updater
