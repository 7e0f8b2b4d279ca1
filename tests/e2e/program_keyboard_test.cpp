// The window's shortcuts on a keyboard layout without Latin letters, and the find bar and
// printing that Ctrl+F and Ctrl+P open.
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

}  // namespace
}  // namespace palomire::testing
