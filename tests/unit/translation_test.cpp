// Translated texts through a real catalogue in a real (generated) German locale: plain texts,
// filled-in formats, plural forms, and a translation whose placeholders do not fit.
#include "base/translation.hpp"

#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <fstream>

#include "../support/files.hpp"
#include "base/translated_format.hpp"

namespace palomire {
namespace {

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

TEST(Translation, ACatalogueOfTheLocaleTranslatesAndABrokenEntryFallsBack) {
  testing::TempFolder folder;
  const auto catalogue = folder.path() / "de" / "LC_MESSAGES";
  std::filesystem::create_directories(catalogue);
  {
    std::ofstream po(folder.path() / "de.po");
    po << R"po(msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\n"

msgid "Cannot connect"
msgstr "Keine Verbindung"

msgid "Next try in {} s"
msgstr "Nächster Versuch in {} s"

msgid "Allow {} to use your camera?"
msgstr "Darf {0} {1} verwenden?"

msgid "{} match"
msgid_plural "{} matches"
msgstr[0] "{} Treffer (einer)"
msgstr[1] "{} Treffer"
)po";
  }
  ASSERT_TRUE(run("msgfmt -o '" + (catalogue / "palomire.mo").string() + "' '" +
                  (folder.path() / "de.po").string() + "'"));
  ASSERT_TRUE(run("localedef -i de_DE -f UTF-8 '" + (folder.path() / "de_DE.UTF-8").string() +
                  "' 2>/dev/null"));
  setenv("LOCPATH", folder.path().c_str(), 1);
  unsetenv("LANGUAGE");
  ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8"));
  start_translations();
  bindtextdomain("palomire", folder.path().c_str());

  EXPECT_STREQ(translated("Cannot connect"), "Keine Verbindung");
  EXPECT_STREQ(translated("Not in the catalogue"), "Not in the catalogue");
  EXPECT_EQ(translated_format("Next try in {} s", 4), "Nächster Versuch in 4 s");
  // {1} has no argument: the English text instead of an exception or a half text.
  EXPECT_EQ(translated_format("Allow {} to use your camera?", "Palomire"),
            "Allow Palomire to use your camera?");
  EXPECT_EQ(translated_plural_format("{} match", "{} matches", 1, 1), "1 Treffer (einer)");
  EXPECT_EQ(translated_plural_format("{} match", "{} matches", 3, 3), "3 Treffer");

  std::setlocale(LC_ALL, "C");
  EXPECT_STREQ(translated("Cannot connect"), "Cannot connect");
  unsetenv("LOCPATH");
}

}  // namespace
}  // namespace palomire
