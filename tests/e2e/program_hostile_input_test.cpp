// Hostile input on the real program: what a frame of another origin posts to the bridge's
// message handler and what a link in a message holds must not end the program.
#include "program_harness.hpp"

namespace palomire::testing {
namespace {

class HostileInput : public ProgramTest {
 protected:
  // The program is alive and its bridge still answers the client page.
  void expect_still_answering() {
    EXPECT_TRUE(m_program->running());
    EXPECT_EQ(m_pages->eval(m_main,
                            "return await window.palomire.invoke('plugin:window|is_fullscreen');"),
              false);
  }
};

TEST_F(HostileInput, AForeignFrameThatPostsDeeplyNestedJsonIsRefusedAndTheProgramGoesOn) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string frame = foreign_url("/foreign/deep.html");
  m_pages->eval(m_main,
                "const f = document.createElement('iframe'); f.src = " + Json(frame).dump() +
                    "; document.getElementById('frames').appendChild(f); return null;");
  ASSERT_TRUE(wait([&] { return !m_foreign_pages->requests_to("/ctl/deep").empty(); }, 60s))
      << "the frame did not report; program output:\n"
      << m_program->output();
  auto outcome = parse_json(m_foreign_pages->requests_to("/ctl/deep").front()["v"]);
  ASSERT_TRUE(outcome);
  EXPECT_EQ((*outcome)["messageHandler"], true);
  // A text has to be read to its end before its key is known (a later "key" member would
  // count), in the script's own shape too, and one this deep is refused as unreadable before
  // any key is judged. Nothing runs.
  const Json refused = {{"answer", R"({"ok":false,"error":"invalid bridge message"})"}};
  EXPECT_EQ((*outcome)["noKey"], refused);
  EXPECT_EQ((*outcome)["guessedKey"], refused);
  EXPECT_EQ((*outcome)["guessedKeyEscaped"], refused);
  EXPECT_EQ(m_x->facts(main_window())->title, "Palomire");
  expect_still_answering();
}

TEST_F(HostileInput, ALinkOfAMebibyteIsAnsweredAndTheProgramGoesOn) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Clicked as a user would, through the page's link script, and asked for directly.
  const Json answer = m_pages->eval(m_main, R"JS(
    const href = 'https://example.invalid/' + 'a'.repeat(1024 * 1024);
    const link = document.createElement('a');
    link.href = href;
    link.target = '_blank';
    link.textContent = 'long';
    document.body.appendChild(link);
    link.click();
    link.remove();
    try {
      return { ok: true, value: await window.palomire.invoke('plugin:shell|open', { path: href }) };
    } catch (e) {
      return { ok: false, error: String(e) };
    }
  )JS",
                                    60s);
  // It matches the pattern and is handed to the desktop (which may then fail to start a browser
  // with an argument of that size: that comes later and is only logged).
  EXPECT_EQ(answer, Json({{"ok", true}, {"value", nullptr}})) << answer.dump().substr(0, 300);
  expect_still_answering();

  // The opener still works for the next link.
  EXPECT_EQ(invoke(m_main, "plugin:shell|open", {{"path", "https://example.invalid/after"}}),
            Json({{"ok", true}, {"value", nullptr}}));
  const auto opened = m_home->path() / "opened.txt";
  EXPECT_TRUE(wait([&] {
    return read_file(opened).find("https://example.invalid/after\n") != std::string::npos;
  })) << read_file(opened).substr(0, 300);
}

}  // namespace
}  // namespace palomire::testing
