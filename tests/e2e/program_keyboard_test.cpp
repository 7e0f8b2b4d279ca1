// The window's shortcuts on a keyboard layout without Latin letters, and the find bar and
// printing that Ctrl+F and Ctrl+P open.
#include <filesystem>
#include <fstream>

#include "program_harness.hpp"

namespace palomire::testing {
namespace {

using Keyboard = ProgramTest;

// The X server's layout for the length of a test (the session's whole server: set back after).
class Layout {
 public:
  explicit Layout(const std::string& layout) { m_set = run_tool({"setxkbmap", layout}); }
  ~Layout() { (void)run_tool({"setxkbmap", "us"}); }
  bool set() const { return m_set; }

 private:
  bool m_set = false;
};

// With a Russian layout the key at R's place types к: Ctrl with it reloads as Ctrl+R does, and
// with AltGr held it is no shortcut.
TEST_F(Keyboard, CtrlWithTheKeyAtRsPlaceReloadsOnACyrillicLayout) {
  ASSERT_NO_FATAL_FAILURE(start());
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  Layout russian("ru");
  ASSERT_TRUE(russian.set()) << "setxkbmap ru failed";

  // What the page sees of the key: the Cyrillic letter, so the layout is in force.
  m_pages->eval(m_main, R"JS(
    window.typed = [];
    addEventListener('keydown', (e) => window.typed.push(e.key));
    return null;)JS");
  ASSERT_NO_FATAL_FAILURE(keys(window, "Cyrillic_ka"));
  EXPECT_TRUE(wait(
      [&] { return m_pages->eval(m_main, "return window.typed;") == Json::array({"\u043a"}); }, 5s))
      << m_pages->eval(m_main, "return window.typed;").dump();

  // AltGr (the third level) with Ctrl and the key: no reload.
  ASSERT_NO_FATAL_FAILURE(keys(window, "ctrl+ISO_Level3_Shift+Cyrillic_ka"));
  EXPECT_FALSE(m_pages->wait_boot("/palomire/web/", 2s)) << "Ctrl+AltGr+к reloaded";

  ASSERT_NO_FATAL_FAILURE(keys(window, "ctrl+Cyrillic_ka"));
  auto again = m_pages->wait_boot("/palomire/web/", 10s);
  ASSERT_TRUE(again) << "Ctrl+к did not reload";
  EXPECT_NE(again->id, m_main.id);
}

// Ctrl+F opens the program's find bar over the page: typing counts the matches, Enter goes to the
// next, Esc closes it; a page that takes Ctrl+F for itself keeps it.
TEST_F(Keyboard, CtrlFFindsInThePageAndEscClosesTheBar) {
  ASSERT_NO_FATAL_FAILURE(start());
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  m_pages->eval(m_main, R"JS(
    const text = document.createElement('div');
    text.id = 'find-text';
    text.innerHTML = '<p id="f1">Lunch at the harbour?</p><p id="f2">The harbour cafe, noon.</p>' +
                     '<p id="f3">Harbour it is. See you at noon!</p>';
    document.body.prepend(text);
    return null;)JS");

  ASSERT_NO_FATAL_FAILURE(keys(window, "ctrl+f"));
  ASSERT_TRUE(run_tool({"xdotool", "type", "--delay", "40", "harbour"}));
  EXPECT_TRUE(wait_output("find bar: 3 matches")) << m_program->output();
  const auto selected = [&] {
    return m_pages->eval(m_main,
                         "const s = getSelection(); return s.rangeCount ? "
                         "s.anchorNode.parentElement.id : '';");
  };
  EXPECT_TRUE(wait([&] { return selected() == "f1"; }, 5s)) << selected().dump();
  ASSERT_NO_FATAL_FAILURE(save_screenshot(window, "find-bar"));
  ASSERT_TRUE(run_tool({"xdotool", "key", "Return"}));
  EXPECT_TRUE(wait([&] { return selected() == "f2"; }, 5s)) << selected().dump();
  ASSERT_TRUE(run_tool({"xdotool", "key", "F3"}));
  EXPECT_TRUE(wait([&] { return selected() == "f3"; }, 5s)) << selected().dump();
  ASSERT_TRUE(run_tool({"xdotool", "key", "shift+Return"}));
  EXPECT_TRUE(wait([&] { return selected() == "f2"; }, 5s)) << selected().dump();
  ASSERT_TRUE(run_tool({"xdotool", "type", "--delay", "40", " xyz"}));
  EXPECT_TRUE(wait_output("find bar: 0 matches")) << m_program->output();

  // Esc closes the bar; the keys are the page's again.
  ASSERT_TRUE(run_tool({"xdotool", "key", "Escape"}));
  m_pages->eval(m_main, R"JS(
    window.typed = [];
    addEventListener('keydown', (e) => {
      window.typed.push(e.key);
      if (e.ctrlKey && e.key === 'f') e.preventDefault();
    });
    return null;)JS");
  ASSERT_TRUE(run_tool({"xdotool", "type", "--delay", "40", "ok"}));
  EXPECT_TRUE(wait(
      [&] {
        return m_pages->eval(m_main, "return window.typed;") == Json::array({"o", "k"});
      },
      5s))
      << m_pages->eval(m_main, "return window.typed;").dump();
  // The page takes Ctrl+F: no bar (typing goes on reaching the page).
  ASSERT_NO_FATAL_FAILURE(keys(window, "ctrl+f"));
  ASSERT_TRUE(run_tool({"xdotool", "type", "--delay", "40", "z"}));
  EXPECT_TRUE(wait(
      [&] {
        return m_pages->eval(m_main, "return window.typed;") ==
               Json::array({"o", "k", "Control", "f", "z"});
      },
      5s))
      << m_pages->eval(m_main, "return window.typed;").dump();
}

// Ctrl+P opens the desktop's print dialog; printing from it to a file writes the page as PDF.
TEST_F(Keyboard, CtrlPPrintsThePageThroughThePrintDialog) {
  ASSERT_NO_FATAL_FAILURE(start());
  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  // The print dialog: a window of the program's titled so.
  const auto print_dialog = [&]() -> XWindowId {
    for (XWindowId w : m_x->windows_of(m_program->pid())) {
      auto facts = m_x->facts(w);
      if (w != window && facts && facts->viewable && facts->title == "Print") return w;
    }
    return 0;
  };
  ASSERT_NO_FATAL_FAILURE(keys(window, "ctrl+p"));
  XWindowId dialog = 0;
  ASSERT_TRUE(wait([&] {
    dialog = print_dialog();
    return dialog != 0;
  })) << "no print dialog";
  // The user picks GTK's print-to-file printer (the first row of the list), which writes
  // output.pdf into the home folder, and prints.
  const auto file = m_home->path() / "output.pdf";
  ASSERT_TRUE(run_tool({"xdotool", "windowactivate", "--sync", std::to_string(dialog)}));
  ASSERT_TRUE(run_tool(
      {"xdotool", "mousemove", "--window", std::to_string(dialog), "80", "86", "click", "1"}));
  ASSERT_NO_FATAL_FAILURE(save_screenshot(dialog, "print-dialog"));
  ASSERT_TRUE(run_tool({"xdotool", "key", "Return"}));
  EXPECT_TRUE(wait(
      [&] {
        std::error_code ec;
        return std::filesystem::file_size(file, ec) > 500 && !ec;
      },
      10s))
      << "nothing printed to " << file;
  std::ifstream in(file, std::ios::binary);
  std::string head(5, '\0');
  in.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
  EXPECT_TRUE(wait([&] { return !m_x->facts(dialog) || !m_x->facts(dialog)->viewable; }));

  // The next time the printer chosen is chosen already: Enter prints.
  std::filesystem::remove(file);
  ASSERT_NO_FATAL_FAILURE(keys(window, "ctrl+p"));
  dialog = 0;
  ASSERT_TRUE(wait([&] {
    dialog = print_dialog();
    return dialog != 0;
  })) << "no print dialog the second time";
  ASSERT_NO_FATAL_FAILURE(keys(dialog, "Return"));
  EXPECT_TRUE(wait(
      [&] {
        std::error_code ec;
        return std::filesystem::file_size(file, ec) > 500 && !ec;
      },
      10s))
      << "the second print did not go to the file printer chosen before";
}

}  // namespace
}  // namespace palomire::testing
