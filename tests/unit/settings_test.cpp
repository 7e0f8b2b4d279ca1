// The settings model and its file, the settings page's form and HTML, the autostart entry.
#include "shell/settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "../support/files.hpp"
#include "shell/autostart.hpp"
#include "shell/settings_page.hpp"

namespace palomire {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Follows the user's choices from the settings page to the disk and back. A query string is parsed
// into a form, the form is read against the page's present state into an update, and the model
// keeps the choices in a private JSON file that a later run loads. The tests cover each stage on
// its own, then the HTML, the no-proxy list and the autostart entry. Two things reach beyond a
// single object: loading a model sets the process's proxy, and the autostart tests change
// XDG_CONFIG_HOME for the whole process.
TEST(SettingsFile, KeepsEveryChoiceAcrossRunsWrittenWholeAndPrivate) {
  TempFolder home;
  const auto file = home.path() / "config" / "preferences.json";
  {
    // The inner scope ends this model before the file is examined, so the checks below see what
    // reached the disk and not what the object still holds.
    Settings s(file);
    s.set_zoom(1.5);
    s.set_media_answer("camera", false);
    s.set_media_answer("microphone", true);
    s.set_start_hidden(true);
    // One entry is no language code and de_DE comes twice; the reloaded list must be de_DE, en_US,
    // in the order first given.
    s.set_spelling_languages({"de_DE", "en_US", "not a language", "de_DE"});
    ProxySettings proxy;
    proxy.mode = ProxyMode::Manual;
    proxy.scheme = ProxyScheme::Socks5;
    proxy.host = "proxy.example";
    proxy.port = 1080;
    proxy.user = "ann";
    proxy.password = "secret";
    proxy.no_proxy = {"localhost", ".example.org"};
    s.set_proxy(proxy);
    // The camera was denied above, so forgetting it has to remove the stored answer. The reload
    // expects nullopt, "ask again", which is different from false, "denied".
    s.forget_media_answer("camera");
  }
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The mask keeps the nine permission bits and drops the file type: 0600 is read and write for
  // the owner and nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Searches the raw text instead of one JSON key, so the password is found whatever key it might
  // be stored under.
  EXPECT_EQ(read_file(file).find("secret"), std::string::npos) << "the password is on disk";

  // A second model on the same path stands for the next run of the program.
  Settings again(file);
  EXPECT_DOUBLE_EQ(again.zoom(), 1.5);
  EXPECT_EQ(again.media_answer("camera"), std::nullopt);
  EXPECT_EQ(again.media_answer("microphone"), true);
  EXPECT_TRUE(again.start_hidden());
  EXPECT_EQ(again.spelling_languages(), (std::vector<std::string>{"de_DE", "en_US"}));
  const ProxySettings proxy = again.proxy();
  EXPECT_EQ(proxy.mode, ProxyMode::Manual);
  EXPECT_EQ(manual_proxy_url(proxy), "socks5://proxy.example:1080");
  EXPECT_EQ(proxy.user, "ann");
  EXPECT_EQ(proxy.password, "");
  EXPECT_EQ(proxy.no_proxy, (std::vector<std::string>{"localhost", ".example.org"}));
  // A model read from the file makes its proxy the process's, without the password.
  EXPECT_EQ(current_proxy_settings().host, "proxy.example");
  EXPECT_EQ(current_proxy_settings().password, "");
}

TEST(SettingsFile, AFileThatIsNotOursGivesTheDefaultsAndIsNotTouchedUntilAChange) {
  TempFolder home;
  const auto file = home.path() / "preferences.json";
  // Each content fails at a different stage: parsing, the type of the root, the size, the type of
  // each value, and the proxy's own rules. The oversized one is valid JSON whose padding alone has
  // kMaxFileSize characters, so only the size limit can keep its zoom of 2 from being used.
  const struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"not JSON", "{zoom: 2"},
      {"not an object", "[1, 2]"},
      {"too large", "{\"zoom\": 2, \"pad\": \"" + std::string(Settings::kMaxFileSize, 'x') + "\"}"},
      {"wrong types", R"({"zoom": "big", "media": [], "start_hidden": 1, "proxy": 7,
                         "spelling_languages": "de"})"},
      {"hostile proxy", R"({"proxy": {"mode": "manual", "host": "a b/c", "port": 99999}})"},
  };
  for (const auto& c : cases) {
    write_file(file, c.content);
    Settings s(file);
    EXPECT_DOUBLE_EQ(s.zoom(), 1.0) << c.what;
    EXPECT_EQ(s.media_answer("camera"), std::nullopt) << c.what;
    EXPECT_FALSE(s.start_hidden()) << c.what;
    EXPECT_TRUE(s.spelling_languages().empty()) << c.what;
    // An empty URL means no usable manual proxy. The last case asks for manual mode, but its host
    // holds a space and a slash and its port is above 65535.
    EXPECT_EQ(manual_proxy_url(s.proxy()), "") << c.what;
    // Compared while the model is still alive: loading alone must not replace a file it could not
    // use, or the user would lose its content.
    EXPECT_EQ(read_file(file), c.content) << c.what;
  }
}

TEST(SettingsForm, ReadsTheQueryBoundedAndDecoded) {
  // Form encoding writes a space as "+" and a comma as "%2C", so a.example%2C+b.example decodes to
  // "a.example, b.example". The field "do" names the button pressed and becomes the action.
  auto form = parse_settings_form(
      "palomire-own-page:settings?camera=ask&no_proxy=a.example%2C+b.example&do=test&lang=de_DE"
      "&lang=en_US&at=zoom+120");
  ASSERT_TRUE(form) << form.error_text();
  EXPECT_EQ(form->action, "test");
  EXPECT_EQ(form->value("no_proxy"), "a.example, b.example");
  // Fields hold lists because a group of check boxes sends the same name once for each ticked box;
  // the order sent is kept.
  EXPECT_EQ(form->fields.at("lang"), (std::vector<std::string>{"de_DE", "en_US"}));
  SettingsPageState position;
  // "at=zoom+120" decodes to "zoom 120": the control that had the focus, then the scroll offset.
  // This lets the page be shown again where the user left it.
  read_page_position(*form, position);
  EXPECT_EQ(position.focus, "zoom");
  EXPECT_EQ(position.scroll, 120);

  // Each of these must give no form at all, not a partial one. In the "too long" case the value
  // alone has kMaxFormBytes characters, so the name before it puts the query over the limit.
  const struct {
    const char* what;
    std::string uri;
  } refused[] = {
      {"another action", "palomire-own-page:action"},
      {"another page", "https://127.0.0.1/?camera=ask"},
      {"a cut escape", "palomire-own-page:settings?camera=%4"},
      {"a malformed escape", "palomire-own-page:settings?camera=%zz"},
      {"too long", "palomire-own-page:settings?x=" + std::string(kMaxFormBytes, 'a')},
      {"too many fields",
       [] {
         std::string uri = "palomire-own-page:settings?";
         // The "<=" is deliberate: it makes kMaxFormFields + 1 fields, the smallest number that
         // must be refused.
         for (std::size_t i = 0; i <= kMaxFormFields; ++i) uri += "a=1&";
         return uri;
       }()},
  };
  for (const auto& c : refused) EXPECT_FALSE(parse_settings_form(c.uri)) << c.what;
  // Without a button the change of a choice is a save.
  EXPECT_EQ(parse_settings_form("palomire-own-page:settings?zoom=110")->action, "save");
}

TEST(SettingsForm, TurnsWhatThePageSentIntoChanges) {
  // What the page was showing decides which answers count. Without a tray the start-hidden box is
  // not offered, and only the installed languages may be chosen.
  SettingsPageState now;
  now.start_at_login = false;
  now.tray_available = false;
  now.installed_languages = {"de_DE", "en_US"};
  now.proxy.mode = ProxyMode::System;
  const struct {
    const char* what;
    std::string query;
    std::function<void(const SettingsUpdate&)> check;
  } cases[] = {
      {"media answers: allow, deny, forget", "camera=allow&microphone=deny&screen=ask",
       [](const SettingsUpdate& u) {
         EXPECT_EQ(u.media.at("camera"), true);
         EXPECT_EQ(u.media.at("microphone"), false);
         EXPECT_EQ(u.media.at("screen"), std::nullopt);
       }},
      {"zoom in percent, kept within the steps", "zoom=1000",
       [](const SettingsUpdate& u) { EXPECT_DOUBLE_EQ(*u.zoom, 3.0); }},
      {"check boxes off are sent as nothing", "start_sent=1",
       [](const SettingsUpdate& u) {
         // Browsers send nothing for a box that is not ticked. The start_sent marker shows that
         // the group was on the page, so a missing box means "off" and not "unchanged". Comparing
         // with false also fails on an empty optional.
         EXPECT_EQ(u.start_at_login, false);
         EXPECT_EQ(u.start_hidden, std::nullopt) << "offered only with a tray";
       }},
      {"only installed languages", "lang_sent=1&lang=en_US&lang=xx_YY&lang=en_US",
       [](const SettingsUpdate& u) {
         // xx_YY is dropped as not installed, and the second en_US is dropped as a duplicate.
         EXPECT_EQ(u.languages, (std::vector<std::string>{"en_US"}));
       }},
      {"no language: the locale's", "lang_sent=1",
       [](const SettingsUpdate& u) { EXPECT_TRUE(u.languages && u.languages->empty()); }},
      {"a manual proxy",
       "proxy_mode=manual&proxy_scheme=https&proxy_host=p.example&proxy_port=8443"
       "&proxy_user=ann&proxy_password=pw&no_proxy=localhost",
       [](const SettingsUpdate& u) {
         // An ASSERT returns only from this lambda; it protects the dereferences below, and the
         // loop goes on to the next case.
         ASSERT_TRUE(u.proxy);
         EXPECT_EQ(manual_proxy_url(*u.proxy), "https://p.example:8443");
         EXPECT_EQ(u.proxy->password, "") << "the password goes on its own";
         EXPECT_EQ(u.password, "pw");
         EXPECT_TRUE(u.error.empty());
       }},
      {"a bad port changes nothing of the proxy", "proxy_mode=manual&proxy_host=p&proxy_port=70000",
       [](const SettingsUpdate& u) {
         // 70000 is above the highest port, 65535. The whole proxy change is withheld, so a valid
         // host is never saved beside a refused port.
         EXPECT_FALSE(u.proxy);
         EXPECT_EQ(u.error, settings_text(SettingsText::BadPort));
       }},
      {"a manual proxy without a host", "proxy_mode=manual&proxy_host=&proxy_port=3128",
       [](const SettingsUpdate& u) {
         EXPECT_FALSE(u.proxy);
         EXPECT_EQ(u.error, "The proxy needs a host name or address.");
       }},
      {"a host that is none", "proxy_mode=manual&proxy_host=a%2Fb&proxy_port=3128",
       [](const SettingsUpdate& u) { EXPECT_FALSE(u.proxy); }},
      {"the desktop's proxy", "proxy_mode=system",
       [](const SettingsUpdate& u) { EXPECT_EQ(u.proxy->mode, ProxyMode::System); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto form = parse_settings_form("palomire-own-page:settings?" + c.query);
    ASSERT_TRUE(form);
    c.check(read_settings_form(*form, now));
  }
}

TEST(SettingsPage, EscapesWhatItShowsAndOffersOnlyWhatIsThere) {
  SettingsPageState state;
  state.product_name = "Palomire";
  state.camera = false;
  // Starts with a quote and ">" so that, written unescaped into an attribute, it would close both
  // the value and the tag and let the script element through.
  state.proxy.host = "\"><script>alert(1)</script>";
  state.status = "<b>bold</b>";
  state.installed_languages = {};
  state.tray_available = false;
  const std::string html = settings_page_html(state);
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_NE(html.find("&lt;b&gt;bold&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(html.find(R"(<option value="deny" selected>)"), std::string::npos);
  EXPECT_EQ(html.find("name=\"start_hidden\""), std::string::npos) << "offered without a tray";
  // This state leaves start_at_login unset, while the form test sets it to false. Unset means the
  // choice cannot be offered, false means it is offered and off.
  EXPECT_EQ(html.find("name=\"start_at_login\""), std::string::npos) << "offered without a folder";
  EXPECT_NE(html.find(std::string(settings_text(SettingsText::SpellingNone))), std::string::npos);
  // Every text of the table is one the page can show.
  for (int i = 0; i <= static_cast<int>(SettingsText::BadPort); ++i)
    EXPECT_FALSE(settings_text(static_cast<SettingsText>(i)).empty()) << i;
}

TEST(SettingsNoProxy, KeepsPlainHostsOnlyAndABoundedNumber) {
  // Commas, semicolons, spaces and line breaks all separate entries, and the leading space yields
  // no empty one.
  EXPECT_EQ(
      parse_no_proxy_list(" localhost,.example.org;10.0.0.0/8 *.local\n[::1]"),
      (std::vector<std::string>{"localhost", ".example.org", "10.0.0.0/8", "*.local", "[::1]"}));
  EXPECT_TRUE(parse_no_proxy_list("a\"b <x> ?q").empty());
  std::string many;
  // The 200 names all differ, so only the limit can shorten the list.
  for (int i = 0; i < 200; ++i) many += "h" + std::to_string(i) + ",";
  EXPECT_EQ(parse_no_proxy_list(many).size(), kMaxNoProxyEntries);
}

// Points XDG_CONFIG_HOME at a temporary folder for each test, so the developer's real autostart
// folder is neither read nor written, and puts the old value back afterwards.
class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_CONFIG_HOME");
    // Copied because the pointer from getenv may not survive the setenv below. The optional keeps
    // "not set" apart from "set but empty", which TearDown restores differently.
    m_old = old ? std::optional<std::string>(old) : std::nullopt;
    // The fixture creates neither this folder nor autostart below it, so switching autostart on
    // must make them.
    setenv("XDG_CONFIG_HOME", (m_home.path() / "config").c_str(), 1);
  }
  void TearDown() override {
    if (m_old) {
      setenv("XDG_CONFIG_HOME", m_old->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  TempFolder m_home;
  std::optional<std::string> m_old;
};

TEST_F(Autostart, WritesAndRemovesOnlyItsOwnEntry) {
  const auto entry = m_home.path() / "config" / "autostart" / "io.lumrok.palomire.desktop";
  EXPECT_EQ(autostart_entry_path("io.lumrok.palomire"), entry);
  EXPECT_FALSE(autostart_enabled("io.lumrok.palomire"));
  ASSERT_TRUE(set_autostart("io.lumrok.palomire", "Palomire", "/opt/My \"Apps\"/palomire", true));
  EXPECT_TRUE(autostart_enabled("io.lumrok.palomire"));
  const std::string text = read_file(entry);
  // The file must hold \\" before and after Apps. Quoting inside Exec turns a quote into \", and
  // the desktop entry's string rules then double that backslash.
  EXPECT_NE(text.find("Exec=\"/opt/My \\\\\"Apps\\\\\"/palomire\"\n"), std::string::npos) << text;
  // The program path differs from the one written above, so removal must recognise the entry
  // without comparing its Exec path.
  ASSERT_TRUE(set_autostart("io.lumrok.palomire", "Palomire", "/usr/bin/palomire", false));
  EXPECT_FALSE(std::filesystem::exists(entry));
  // Switching off what is already off counts as success, so callers need not check first.
  EXPECT_TRUE(set_autostart("io.lumrok.palomire", "Palomire", "/usr/bin/palomire", false));

  // The user's own entry of that name stays as it is, either way.
  const std::string own = "[Desktop Entry]\nType=Application\nExec=palomire --mine\n";
  write_file(entry, own);
  EXPECT_FALSE(autostart_enabled("io.lumrok.palomire"));
  // Both requests report failure instead of quietly doing nothing, so a caller can tell that its
  // choice did not take effect.
  EXPECT_FALSE(set_autostart("io.lumrok.palomire", "Palomire", "/usr/bin/palomire", true));
  EXPECT_FALSE(set_autostart("io.lumrok.palomire", "Palomire", "/usr/bin/palomire", false));
  EXPECT_EQ(read_file(entry), own);
}

}  // namespace
}  // namespace palomire
