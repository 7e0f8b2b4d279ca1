// The per-user folders after the XDG convention.
#include "base/known_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "../support/files.hpp"

namespace palomire {
namespace {

namespace fs = std::filesystem;

// Sets the variables for one case and puts the old values back afterwards.
class ScopedEnvironment {
 public:
  // The old value is copied into m_saved before set() runs, because the pointer from getenv may no
  // longer hold it once the variable changes.
  explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      // nullopt records "was not set", which differs from an empty value: the destructor then
      // removes the variable instead of leaving it empty.
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
  // Restores just the variables named at construction; others changed in the meantime keep their
  // new values.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : m_saved) set(name, value);
  }

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> m_saved;
};

TEST(KnownFolders, XdgVariablesOrTheirDefaultsBelowHome) {
  using Getter = Result<fs::path> (*)(std::string_view);
  // Each row pairs a variable with the function that reads it and with the folder below HOME that
  // is used when the variable gives nothing usable.
  struct Case {
    const char* variable;
    Getter getter;
    const char* default_below_home;
    const char* suffix;  // below the identifier
  } cases[] = {
      {"XDG_CONFIG_HOME", roaming_app_folder, ".config", ""},
      {"XDG_DATA_HOME", local_app_folder, ".local/share", ""},
      {"XDG_CACHE_HOME", cache_app_folder, ".cache", ""},
      {"XDG_STATE_HOME", log_folder, ".local/state", "logs"},
  };
  const std::string id = "io.lumrok.palomire";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    // Expects base / id, plus the suffix if there is one. With XDG_STATE_HOME at /xdg/set the log
    // folder is /xdg/set/io.lumrok.palomire/logs.
    auto expect = [&](const fs::path& base) {
      auto got = c.getter(id);
      ASSERT_TRUE(got) << got.error_text();
      fs::path expected = base / id;
      // An empty suffix must be skipped: appending an empty path adds a trailing separator, and
      // the paths would then compare unequal.
      if (*c.suffix) expected /= c.suffix;
      EXPECT_EQ(*got, expected);
    };
    {
      ScopedEnvironment env({{"HOME", "/home/u"}, {c.variable, "/xdg/set"}});
      expect("/xdg/set");
    }
    // Unset, empty and relative values are all ignored.
    for (std::optional<std::string> ignored :
         {std::optional<std::string>{}, std::optional<std::string>{""},
          std::optional<std::string>{"relative/dir"}, std::optional<std::string>{"~/x"}}) {
      // "~/x" counts as relative because expanding the tilde is the shell's work. HOME is set in
      // each round, so the default does not depend on who runs the test.
      ScopedEnvironment env({{"HOME", "/home/u"}, {c.variable, ignored}});
      expect(fs::path("/home/u") / c.default_below_home);
    }
  }
}

TEST(KnownFolders, WithoutHomeTheUserDatabaseIsAsked) {
  ScopedEnvironment env({{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}});
  auto folder = roaming_app_folder("io.lumrok.palomire");
  ASSERT_TRUE(folder) << folder.error_text();
  // The home folder of the user running the test is not known here, so the shape of the path is
  // checked, not its full text.
  EXPECT_TRUE(folder->is_absolute());
  EXPECT_EQ(folder->filename(), "io.lumrok.palomire");
  EXPECT_EQ(folder->parent_path().filename(), ".config");
}

// A scratch folder with mode bits as the test sets them (the umask is cleared while it lives).
class PrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // umask returns the old mask as it sets the new one, and it applies to the whole process, so
    // TearDown must put it back.
    m_umask = ::umask(0);
    ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
  }
  void TearDown() override { ::umask(m_umask); }
  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    // lstat reports on a link itself, not its target. The mask 07777 drops the file type bits; a
    // failed call gives 0, which matches none of the modes expected in these tests.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // Creates one level, so parents must be made first. A failed ASSERT leaves this helper but not
  // the test that called it.
  void make(const fs::path& relative, unsigned mode, bool folder) {
    const fs::path path = m_root / relative;
    if (folder) {
      ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    } else {
      // The temporary stream closes at the end of the statement, so the byte is written before
      // chmod may take the write permission away.
      std::ofstream(path) << "x";
    }
    // The stream cannot be told a mode, so files get theirs here; for folders this repeats the
    // mkdir mode.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  testing::TempFolder m_temp;
  // Initialised from m_temp, so it must stay declared after it.
  const fs::path m_root = m_temp.path();
  mode_t m_umask = 022;
};

TEST_F(PrivateFolderTest, NewFoldersAreTheOwnersAndOpenOnesOfTheProgramAreClosed) {
  make("user", 0755, true);          // the user's own folder (say ~/.local/share): left as it is
  make("user/program", 0755, true);  // left open by an older version
  ASSERT_TRUE(create_private_folder(m_root / "user/program"));
  // Three levels are missing here. All three must end up 0700, not just the last one.
  ASSERT_TRUE(create_private_folder(m_root / "user/new/deeper/still"));
  const struct {
    const char* path;
    unsigned mode;
  } expected[] = {
      {"user", 0755},
      {"user/program", 0700},
      {"user/new", 0700},
      {"user/new/deeper", 0700},
      {"user/new/deeper/still", 0700},
  };
  for (const auto& e : expected) EXPECT_EQ(mode_of(m_root / e.path), e.mode) << e.path;

  // A file where a folder must be is a clear failure.
  make("user/file", 0644, false);
  // The file stands once as the last part of the path and once in the middle; both must fail with
  // the same text.
  for (const char* blocked : {"user/file", "user/file/below"}) {
    auto r = create_private_folder(m_root / blocked);
    ASSERT_FALSE(r) << blocked;
    EXPECT_EQ(r.error_text(), "Not a directory") << blocked;
  }
  // The refused call must not have tightened the file's mode on its way to the error.
  EXPECT_EQ(mode_of(m_root / "user/file"), 0644u);
}

TEST_F(PrivateFolderTest, WhatALibraryLeftOpenBelowIsClosedAndLinksAreNotFollowed) {
  make("outside", 0755, true);
  make("outside/victim", 0644, false);
  make("data", 0700, true);
  make("data/storage", 0755, true);
  make("data/storage/db.sqlite", 0644, false);
  make("data/storage/db.sqlite-wal", 0664, false);
  make("data/cookies", 0600, false);
  make("data/tool", 0755, false);
  // Both links lead out of the tree. A walk that followed them, or a chmod through them, would
  // change "outside" or "victim".
  fs::create_symlink(m_root / "outside", m_root / "data/linked-folder");
  fs::create_symlink(m_root / "outside/victim", m_root / "data/linked-file");
  make_private_below(m_root / "data");
  // Group and other bits go and the owner's bits stay: 0664 becomes 0600, and the executable 0755
  // becomes 0700, so the tool can still be run by its owner.
  const struct {
    const char* path;
    unsigned mode;
  } expected[] = {
      {"data/storage", 0700},
      {"data/storage/db.sqlite", 0600},
      {"data/storage/db.sqlite-wal", 0600},
      {"data/cookies", 0600},
      {"data/tool", 0700},
      {"outside", 0755},
      {"outside/victim", 0644},
  };
  for (const auto& e : expected) EXPECT_EQ(mode_of(m_root / e.path), e.mode) << e.path;
  // The links must also still be links, neither removed nor replaced by copies.
  EXPECT_TRUE(fs::is_symlink(m_root / "data/linked-folder"));
  EXPECT_TRUE(fs::is_symlink(m_root / "data/linked-file"));
}

}  // namespace
}  // namespace palomire
