// Download names: what a suggested name becomes, its numbered alternatives, and the exclusive
// creation that never touches a file already there.
#include "base/file_names.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "../support/files.hpp"
#include "base/utf8.hpp"

namespace palomire {
namespace {

namespace fs = std::filesystem;

// Separators and control bytes turn into underscores before leading dots and blanks are dropped.
// "../../.bashrc" becomes ".._.._.bashrc" and then "_.._.bashrc", so no path step is left. When
// nothing remains, as with "..", blanks or an empty name, the result is "download".
TEST(DownloadFileName, IsOneVisibleNameWithoutControlCharacters) {
  const struct {
    // The NUL case passes its length of 8 to the constructor, because a plain literal would end at
    // the NUL and test just "nul".
    std::string suggested;
    std::string saved;
  } cases[] = {
      {"notes.txt", "notes.txt"},
      {"Ünïcode – name.pdf", "Ünïcode – name.pdf"},
      {"../../.bashrc", "_.._.bashrc"},
      {"a/b\\c.txt", "a_b_c.txt"},
      {".profile", "profile"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"   ", "download"},
      {" . .hidden ", "hidden"},
      {"line\nbreak\t.txt", "line_break_.txt"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"del\x7f.txt", "del_.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_file_name(c.suggested), c.saved) << c.suggested;
  }
  // Too long for a file name: cut at a character boundary ("é" is two bytes).
  std::string long_name = "xx";
  for (int i = 0; i < 200; ++i) long_name += "\xc3\xa9";
  // The input is 2 + 200 * 2 = 402 bytes. The two leading x's put character ends at even offsets,
  // so a cut at 255 would split an "é"; the name keeps 126 whole ones, 2 + 126 * 2 = 254 bytes.
  const std::string saved = download_file_name(long_name);
  EXPECT_EQ(saved.size(), 254u);
  EXPECT_EQ(saved.substr(252), "\xc3\xa9");
}

// Number 0 means the name as it was suggested. ".tar.gz" and ".TAR.XZ" move as one extension, but
// not when that would leave an empty stem: ".tar.gz" is numbered before ".gz". A bare final dot or
// a very long part after the dot is no extension, so the number goes to the end.
TEST(NumberedFileName, KeepsTheExtension) {
  const struct {
    std::string name;
    unsigned n;
    std::string numbered;
  } cases[] = {
      {"notes.txt", 0, "notes.txt"},
      {"notes.txt", 1, "notes (1).txt"},
      {"notes.txt", 2, "notes (2).txt"},
      {"notes.txt", 9999, "notes (9999).txt"},
      {"README", 1, "README (1)"},
      {"archive.tar.gz", 1, "archive (1).tar.gz"},
      {"ARCHIVE.TAR.XZ", 3, "ARCHIVE (3).TAR.XZ"},
      {"a.tar", 1, "a (1).tar"},
      {".tar.gz", 1, ".tar (1).gz"},
      {"photo.2024.jpeg", 1, "photo.2024 (1).jpeg"},
      {"trailing.", 1, "trailing. (1)"},
      {"version 1.2.3-with-a-long-tail", 1, "version 1.2.3-with-a-long-tail (1)"},
      {"no extension.after-a-very-long-dot-part", 1, "no extension.after-a-very-long-dot-part (1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbered_file_name(c.name, c.n), c.numbered) << c.name << " " << c.n;
  }
  // A name at the limit gives up stem bytes, never the number or the extension.
  const std::string full = std::string(251, 'n') + ".txt";
  // The full name is 251 + 4 = 255 bytes. " (12).txt" takes 9 of them, which leaves 246 for the
  // stem, so five n's are given up.
  const std::string numbered = numbered_file_name(full, 12);
  EXPECT_EQ(numbered.size(), 255u);
  EXPECT_EQ(numbered.substr(numbered.size() - 9), " (12).txt");
}

// Names of 245 to 255 bytes, as a page may suggest them, within the room a writer's companion
// files leave: the extension and the number stay, the stem gives way at a character boundary.
TEST(NumberedFileName, FitsTheRoomLeftWithTheExtension) {
  constexpr std::size_t kRoom = 243;
  for (std::size_t size = 240; size <= 255; ++size) {
    const std::string ascii = std::string(size - 4, 'r') + ".pdf";
    std::string accented = "x";  // two-byte characters, so that some cuts fall inside one
    while (accented.size() + 2 <= size - 4) accented += "\xc3\xa9";
    accented += ".pdf";
    for (const std::string& name : {ascii, accented}) {
      for (unsigned n : {0u, 1u, 9999u}) {
        const std::string fitted = numbered_file_name(name, n, kRoom);
        SCOPED_TRACE(std::to_string(name.size()) + " bytes, n = " + std::to_string(n));
        EXPECT_LE(fitted.size(), kRoom);
        const std::string number = n == 0 ? "" : " (" + std::to_string(n) + ")";
        // Only what does not fit is given up, and of a character cut in two, one byte at most.
        EXPECT_GE(fitted.size(), std::min(kRoom - 1, name.size() + number.size()));
        EXPECT_TRUE(fitted.ends_with(number + ".pdf")) << fitted;
        EXPECT_EQ(name.substr(0, 1), fitted.substr(0, 1));
        EXPECT_TRUE(is_valid_utf8(fitted)) << "a character cut in two";
      }
      if (name.size() <= kRoom) {
        EXPECT_EQ(numbered_file_name(name, 0, kRoom), name);
      }
    }
  }
  EXPECT_EQ(download_file_name(std::string(300, 'd') + ".pdf"), std::string(251, 'd') + ".pdf");
}

// A fresh folder at each SetUp: the tables of cases call TearDown and SetUp between cases.
class UnusedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_temp = std::make_unique<testing::TempFolder>();
    m_folder = m_temp->path();
  }
  void TearDown() override { m_temp.reset(); }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(m_folder / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) {
    std::ifstream in(m_folder / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::unique_ptr<testing::TempFolder> m_temp;
  fs::path m_folder;
};

// The third and fourth cases show that the search goes up from the plain name and takes the first
// gap: with "notes.txt" and "notes (2).txt" present, the answer is number 1, not 3.
TEST_F(UnusedFileTest, TakesTheFirstFreeNameAndLeavesEveryOtherFileAlone) {
  const struct {
    std::vector<std::string> present;
    std::string name;
    std::string created;
  } cases[] = {
      {{}, "notes.txt", "notes.txt"},
      {{"notes.txt"}, "notes.txt", "notes (1).txt"},
      {{"notes.txt", "notes (1).txt"}, "notes.txt", "notes (2).txt"},
      {{"notes.txt", "notes (2).txt"}, "notes.txt", "notes (1).txt"},
      {{"README"}, "README", "README (1)"},
      {{"a.tar.gz"}, "a.tar.gz", "a (1).tar.gz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " -> " + c.created);
    // All cases share one fixture, so the folder is emptied and made anew by hand; files of an
    // earlier case would otherwise count as taken names.
    TearDown();
    SetUp();
    for (const auto& name : c.present) write(name, "the user's " + name);
    auto path = create_unused_file(m_folder, c.name);
    ASSERT_TRUE(path) << path.error_text();
    EXPECT_EQ(path->filename().string(), c.created);
    // The call has to leave an empty file behind, not just return a free name, since the file is
    // what reserves the name.
    EXPECT_TRUE(fs::is_regular_file(*path));
    EXPECT_EQ(fs::file_size(*path), 0u);
    for (const auto& name : c.present) EXPECT_EQ(read(name), "the user's " + name);
  }
}

TEST_F(UnusedFileTest, NeverFollowsALinkOrOpensADirectory) {
  // A dangling link would let a plain create write wherever it points.
  const fs::path outside = m_folder / "outside";
  fs::create_directory(outside);
  // The link's target is not created. An existence check that follows links would report
  // "link.txt" as free, although the name is taken.
  fs::create_symlink(outside / "target.txt", m_folder / "link.txt");
  fs::create_directory(m_folder / "folder.bin");
  auto link = create_unused_file(m_folder, "link.txt");
  ASSERT_TRUE(link) << link.error_text();
  EXPECT_EQ(link->filename(), "link (1).txt");
  EXPECT_FALSE(fs::exists(outside / "target.txt"));
  auto folder = create_unused_file(m_folder, "folder.bin");
  ASSERT_TRUE(folder) << folder.error_text();
  EXPECT_EQ(folder->filename(), "folder (1).bin");
}

TEST_F(UnusedFileTest, EachCallGetsAFileOfItsOwn) {
  std::set<std::string> names;
  // Nothing is written to the files or removed between the calls, so an empty file from an earlier
  // call must be enough to push the next one to a higher number.
  for (int i = 0; i < 5; ++i) {
    auto path = create_unused_file(m_folder, "same.bin");
    ASSERT_TRUE(path) << path.error_text();
    names.insert(path->filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"same.bin", "same (1).bin", "same (2).bin",
                                          "same (3).bin", "same (4).bin"}));
}

// A downloader that writes "<name>.wkdownload" first and moves a taken one to "<name>.wkdownload~"
// must find both free, or it renames or replaces a file of the user's.
TEST_F(UnusedFileTest, ChoosesANameWhoseCompanionsAreFreeToo) {
  constexpr std::string_view kCompanions[] = {".wkdownload", ".wkdownload~"};
  const struct {
    std::vector<std::string> present;
    std::string created;
  } cases[] = {
      {{}, "report.pdf"},
      {{"report.pdf.wkdownload"}, "report (1).pdf"},
      {{"report.pdf.wkdownload~"}, "report (1).pdf"},
      {{"report.pdf.wkdownload", "report.pdf.wkdownload~"}, "report (1).pdf"},
      {{"report.pdf", "report (1).pdf.wkdownload~"}, "report (2).pdf"},
      {{"report (1).pdf.wkdownload"}, "report.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.created);
    TearDown();
    SetUp();
    for (const auto& name : c.present) write(name, "the user's " + name);
    auto path = create_unused_file(m_folder, "report.pdf", kCompanions);
    ASSERT_TRUE(path) << path.error_text();
    EXPECT_EQ(path->filename().string(), c.created);
    for (const auto& name : c.present) EXPECT_EQ(read(name), "the user's " + name);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_folder))
      names.insert(entry.path().filename().string());
    std::set<std::string> expected(c.present.begin(), c.present.end());
    expected.insert(c.created);
    EXPECT_EQ(names, expected);
  }
  // A dangling link is a name that is taken.
  TearDown();
  SetUp();
  fs::create_symlink(m_folder / "nowhere", m_folder / "notes.txt.wkdownload~");
  auto linked = create_unused_file(m_folder, "notes.txt", kCompanions);
  ASSERT_TRUE(linked) << linked.error_text();
  EXPECT_EQ(linked->filename(), "notes (1).txt");
}

TEST_F(UnusedFileTest, ALongNameLeavesRoomForItsCompanions) {
  constexpr std::string_view kCompanions[] = {".wkdownload", ".wkdownload~"};
  for (std::size_t size : {243u, 244u, 245u, 250u, 254u, 255u}) {
    SCOPED_TRACE(size);
    const std::string name = std::string(size - 4, 'l') + ".zip";
    for (int copy = 0; copy < 2; ++copy) {
      auto path = create_unused_file(m_folder, name, kCompanions);
      ASSERT_TRUE(path) << path.error_text();
      const std::string file = path->filename().string();
      EXPECT_TRUE(file.ends_with(copy == 0 ? ".zip" : " (1).zip")) << file;
      // The companions' names are names the folder takes.
      for (std::string_view suffix : kCompanions) {
        std::ofstream companion(m_folder / (file + std::string(suffix)));
        EXPECT_TRUE(companion.good()) << file << suffix;
      }
    }
    TearDown();
    SetUp();
  }
}

TEST_F(UnusedFileTest, AFolderThatCannotTakeFilesIsAnError) {
  // The missing folder is not created on the way; the caller gets an error instead of a path.
  auto missing = create_unused_file(m_folder / "missing", "notes.txt");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error_text().find("cannot create"), std::string::npos) << missing.error_text();
}

}  // namespace
}  // namespace palomire
