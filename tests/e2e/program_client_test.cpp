// The client window of the real program: the page, its shell marker, the bridge and the
// navigation rule, downloads, closing, and what persists between runs.
#include <sys/stat.h>

#include "program_harness.hpp"

namespace palomire::testing {
namespace {

using ClientWindow = ProgramTest;

TEST_F(ClientWindow, ShowsTheClientAtItsOriginWithTheShellMarkerBeforeThePageScripts) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(m_main.boot["href"], client_url());
  const Json& seen = m_main.boot["seen"];
  EXPECT_EQ(seen["marker"], Json({{"version", "2.12.2"}}));
  EXPECT_EQ(seen["markerKeys"], Json::array({"version"}));
  EXPECT_EQ(seen["bridge"], "object");
  EXPECT_EQ(seen["readyState"], "loading");

  const XWindowId window = main_window();
  ASSERT_TRUE(wait([&] { return m_x->facts(window)->viewable; }));
  auto facts = m_x->facts(window);
  EXPECT_EQ(facts->title, "Palomire");
  EXPECT_EQ(facts->width, 1088);
  EXPECT_EQ(facts->height, 700);
  // The desktop entry's name, so that docks and notifications find the program.
  EXPECT_EQ(facts->instance, "io.lumrok.palomire");
  EXPECT_EQ(facts->klass, "io.lumrok.palomire");
  EXPECT_EQ(m_pages->eval(m_main, "return location.href;"), client_url());
}

}  // namespace
}  // namespace palomire::testing
