// The small services on their own: the OS facts of the running system, and the file-access
// service's allowed set and read-only commands.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include <filesystem>
#include <fstream>

#include "../support/files.hpp"
#include "services/file_access/file_access_service.hpp"
#include "services/os_info/os_info_service.hpp"

namespace palomire {
namespace {

namespace fs = std::filesystem;

// Checks two services without the page or the bridge that normally call them. The OS facts are
// compared with what uname reports, then turned into the script that gives them to the page. For
// file access, a helper runs a command and flattens its answer into one string, while a fixture
// builds a small tree with paths inside and outside the allowed folders. Paths must be allowed
// first; each command then checks its own path argument against that set.
TEST(OsInfo, LinuxFactsAreThoseOfTheRunningSystem) {
  OsFacts facts = query_os_facts();
  struct utsname names {};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(facts.os_type, "linux");
  EXPECT_EQ(facts.platform, "linux");
  EXPECT_EQ(facts.family, "unix");
  EXPECT_EQ(facts.eol, "\n");
  EXPECT_EQ(facts.exe_extension, "");
  EXPECT_EQ(facts.version, names.release);
  EXPECT_EQ(facts.arch, names.machine);
}

TEST(OsInfo, ThePageGlobalIsFrozenJsonOfTheFacts) {
  // Windows facts on a Linux run prove that the script uses the values given and does not query
  // the system. The line ending also has to come out escaped, as \r\n inside a JSON string. The
  // values are positional, so they depend on the order of the members of OsFacts.
  OsInfoService service(
      OsFacts{"\r\n", "windows", "windows", "windows", "10.0.22631", "x86_64", "exe"});
  EXPECT_EQ(service.page_global_script(),
            "Object.defineProperty(window, '__PALOMIRE_OS_INFO__', { value: "
            "Object.freeze({\"eol\":\"\\r\\n\",\"type\":\"windows\",\"platform\":\"windows\","
            "\"family\":\"windows\",\"version\":\"10.0.22631\",\"arch\":\"x86_64\","
            "\"exeExtension\":\"exe\"}), enumerable: false });");
}

// Runs a service command as the bridge would after admitting it.
std::string run(Service& service, const std::string& command, const Json& args) {
  // Stays in place if the command never responds, so a forgotten answer fails the comparison. The
  // responder holds a reference to this local, so the command must answer before run returns.
  std::string out = "no answer";
  Invocation inv;
  inv.command = "plugin:fs|" + command;
  inv.args = args;
  inv.responder = Responder([&](bool ok, Json value) {
    out = ok ? "ok:" + value.dump() : "error:" + value.get<std::string>();
  });
  // The table is keyed by the bare command name, without the "plugin:fs|" prefix; at() throws for
  // a name the service does not have.
  run_command(service.commands().at(command), inv);
  return out;
}

class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_root / "drop" / "inner");
    fs::create_directories(m_root / "drop2");
    write(m_root / "drop" / "inner" / "a.txt", "alpha");
    write(m_root / "drop2" / "b.txt", "beta");
    write(m_root / "secret.txt", "secret");
    write(m_root / "single.txt", "single");
    // The link lies inside the folder to be allowed but its target lies outside, so a check of the
    // path's text alone would let it through.
    fs::create_symlink(m_root / "secret.txt", m_root / "drop" / "link.txt");
  }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  testing::TempFolder m_temp;
  // Must stay declared after m_temp, since members are initialised in the order of declaration and
  // this one reads the folder's path.
  const fs::path m_root = m_temp.path();
  FileAccessService m_service;
};

TEST_F(FileAccessTest, OnlyDroppedPathsAndWhatDroppedFoldersHoldAreAllowed) {
  m_service.allow(m_root / "drop");
  m_service.allow(m_root / "single.txt");
  m_service.allow(m_root / "drop" / ".." / "drop");  // the same folder again
  EXPECT_EQ(m_service.allowed_paths().size(), 2u);
  struct Case {
    fs::path path;
    bool allowed;
  };
  // Paths are compared after resolving ".." and links, and by whole components, so drop does not
  // cover drop2. A file that does not exist yet is still allowed by its folder, so the check
  // cannot depend on the file being there. A relative path is refused.
  for (const auto& c : std::vector<Case>{
           {m_root / "drop", true},
           {m_root / "drop/", true},
           {m_root / "drop" / "inner" / "a.txt", true},
           {m_root / "drop" / "inner" / "not-yet.txt", true},
           {m_root / "single.txt", true},
           {m_root / "drop" / "inner" / ".." / ".." / "secret.txt", false},
           {m_root / "drop" / "link.txt", false},  // a link out of the folder
           {m_root / "drop2" / "b.txt", false},    // shares the folder's name as a prefix
           {m_root / "secret.txt", false},
           {m_root, false},
           {"relative.txt", false},
       }) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(m_service.allowed(c.path), c.allowed);
  }
}

TEST_F(FileAccessTest, CommandsReadAllowedPathsAndRefuseTheRest) {
  m_service.allow(m_root / "drop");
  const std::string a = (m_root / "drop" / "inner" / "a.txt").string();
  const std::string secret = (m_root / "secret.txt").string();
  EXPECT_EQ(run(m_service, "read_text_file", {{"path", a}}), "ok:\"alpha\"");
  // Bytes are answered as a JSON array of numbers: "alpha" is 97, 108, 112, 104, 97.
  EXPECT_EQ(run(m_service, "read_file", {{"path", a}}), "ok:[97,108,112,104,97]");
  EXPECT_EQ(run(m_service, "exists", {{"path", a}}), "ok:true");
  EXPECT_EQ(run(m_service, "stat", {{"path", a}}),
            R"(ok:{"isFile":true,"isDirectory":false,"size":5})");
  EXPECT_EQ(run(m_service, "read_dir", {{"path", (m_root / "drop" / "inner").string()}}),
            R"(ok:["a.txt"])");
  // Even exists must answer with the refusal and not true or false, or a page could find out which
  // files lie outside the allowed paths.
  for (const std::string command : {"read_text_file", "read_file", "exists", "stat", "read_dir"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(run(m_service, command, {{"path", secret}}), "error:forbidden path: " + secret);
    EXPECT_EQ(run(m_service, command, Json::object()),
              "error:command plugin:fs|" + command + " missing required key path");
  }
}

}  // namespace
}  // namespace palomire
