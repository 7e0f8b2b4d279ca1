// The per-user folders after the XDG convention.
#include "base/known_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace palomire {
namespace {

namespace fs = std::filesystem;

// Sets the variables for one case and puts the old values back afterwards.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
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
    auto expect = [&](const fs::path& base) {
      auto got = c.getter(id);
      ASSERT_TRUE(got) << got.error_text();
      fs::path expected = base / id;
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
      ScopedEnvironment env({{"HOME", "/home/u"}, {c.variable, ignored}});
      expect(fs::path("/home/u") / c.default_below_home);
    }
  }
}

TEST(KnownFolders, WithoutHomeTheUserDatabaseIsAsked) {
  ScopedEnvironment env({{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}});
  auto folder = roaming_app_folder("io.lumrok.palomire");
  ASSERT_TRUE(folder) << folder.error_text();
  EXPECT_TRUE(folder->is_absolute());
  EXPECT_EQ(folder->filename(), "io.lumrok.palomire");
  EXPECT_EQ(folder->parent_path().filename(), ".config");
}

}  // namespace
}  // namespace palomire
