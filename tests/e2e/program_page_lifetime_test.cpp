// What a page registers with the program lives as long as the page: after a reload, nothing of
// the old document reaches the new one.
#include "program_harness.hpp"

namespace palomire::testing {
namespace {

using PageLifetime = ProgramTest;

TEST_F(PageLifetime, ListenersOfAReloadedPageEndWithIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The first page listens for one event; every page after a reload for another.
  m_pages->eval(m_main, R"JS(
    await window.palomire.listen('e2e-old', () => {});
    return null;)JS");
  Page page = m_main;
  for (int reload = 1; reload <= 3; ++reload) {
    SCOPED_TRACE(reload);
    // The reload cancels the page's requests, its answer to this script among them: the new
    // page's start is what shows that it ran.
    m_pages->send(page, "location.reload(); return null;");
    auto next = m_pages->wait_boot("/palomire/web/");
    ASSERT_TRUE(next) << "no page after the reload";
    ASSERT_NE(next->id, page.id);
    page = *next;
    m_pages->eval(page, R"JS(
      window.heard = [];
      await window.palomire.listen('e2e-new', (e) => window.heard.push([e.event, e.payload]));
      return null;)JS");
  }
  // Each event message the program sends makes the page's bridge look up a callback by its
  // number: counting those lookups shows what reaches the page, callback found or not.
  const Json seen = m_pages->eval(page, R"JS(
    const get = Map.prototype.get;
    let lookups = 0;
    Map.prototype.get = function (key) {
      if (typeof key === 'number') ++lookups;
      return get.call(this, key);
    };
    const settle = () => new Promise((resolve) => setTimeout(resolve, 1000));
    await window.palomire.emit('e2e-old', 1);
    await settle();
    const old = lookups;
    await window.palomire.emit('e2e-new', 2);
    await settle();
    Map.prototype.get = get;
    return { old, new: lookups - old, heard: window.heard };)JS");
  EXPECT_EQ(seen["old"], 0) << "the old page's listener outlived it";
  EXPECT_EQ(seen["new"], 1) << "one message per reload's listener, not one for this page";
  EXPECT_EQ(seen["heard"], Json::parse(R"([["e2e-new", 2]])"));
}

}  // namespace
}  // namespace palomire::testing
