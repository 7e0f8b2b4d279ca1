// The command bridge as the page meets it, on the whole program started on the headless
// back-end: invoke key, access table, the program's commands and their rejection texts, the
// window commands, events between windows, and the granted service commands.
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <set>

#include "app/stores.hpp"
#include "program_fixture.hpp"
#include "services/file_access/file_access_service.hpp"
#include "services/os_info/os_facts.hpp"

namespace palomire::testing {
namespace {

// What the page saw: "ok:<JSON>", "error:<text>" or "no answer".
std::string outcome(const std::optional<Json>& envelope) {
  // The value is written as JSON, so true becomes ok:true, null becomes ok:null and a string keeps
  // its quotes, as in ok:"granted". Expected texts in the tests have to be spelled that way.
  if (!envelope) return "no answer";
  if ((*envelope)["ok"].get<bool>()) return "ok:" + (*envelope)["value"].dump();
  return "error:" + (*envelope)["error"].get<std::string>();
}

// Tests compare the whole text, so the refused name must come back exactly as it was sent, with
// its case and spaces.
std::string acl_refusal(const std::string& command) {
  return "error:Command " + command + " not allowed by ACL";
}

// The client origin without the path, e.g. "https://web.example".
std::string client_origin() {
  const std::string& base = client_base_url();
  return base.substr(0, base.find('/', base.find("://") + 3));
}

// The helpers reach into the running program, so each test calls start() before it uses them.
class BridgeTest : public ProgramTest {
 protected:
  HeadlessApp& app() { return headless(); }
  std::string first_label() { return m_app->windows().at(0)->label(); }

  // Sends one command from the page of the given window and flattens the answer with outcome(). No
  // invoke key is passed here; the test of wrong keys hands its own to page_invoke.
  std::string call(const std::string& label, const std::string& command, const Json& args,
                   const std::string& origin = client_base_url()) {
    return outcome(app().page_invoke(label, origin, command, args));
  }
  // Short form for a call from the first window at the client base URL.
  std::string call(const std::string& command, const Json& args = Json::object()) {
    return call(first_label(), command, args);
  }

  // Opens a window as the page does and returns its label.
  std::string open_window_from_page(const std::string& url = "") {
    // The count is taken before the call, so the check holds however many windows are open. The
    // label is then read from the back of the list, where the new window is expected.
    auto before = app().windows().size();
    EXPECT_EQ(call("open_new_window_cmd", {{"url", url}}), "ok:true");
    EXPECT_EQ(app().windows().size(), before + 1);
    return app().windows().back()->label();
  }

  // Parses all messages that the window has received so far. Nothing is removed, so the counts in
  // a test add up from step to step.
  std::vector<Json> page_messages(const std::string& label) {
    std::vector<Json> out;
    for (auto& text : app().headless_window(label)->page_messages) out.push_back(*parse_json(text));
    return out;
  }
  // Keeps only the messages of type "event", in the order of arrival.
  std::vector<Json> events(const std::string& label) {
    std::vector<Json> out;
    for (auto& m : page_messages(label))
      if (m["type"] == "event") out.push_back(m);
    return out;
  }

  // value() needs a readable store. The test with poisoned stores therefore asks get().has_value()
  // directly and does not use this helper or translations().
  UnreadCounts unread() { return app().state<UnreadState>()->value.get().value(); }
  std::map<std::string, std::string> translations() {
    return menu_translations(app()).value.get().value();
  }
};

// ---- access control ----------------------------------------------------------------------------

// One admissible call of each of the 22 commands of the access table. `expected` empty: any
// answer but the refusal; "error:*": any error but the refusal.
struct AdmittedCase {
  std::string command;
  Json args;
  // Tests that only look for the refusal ignore this field.
  std::string expected;
};

// The arguments are chosen so that the table can be run again and again in one program: the URL to
// open is refused, the event id to remove is unknown, and exit and restart are only recorded as
// requests. The label goes into the two rows that name a window, emit_to and start_dragging.
std::vector<AdmittedCase> admitted_cases(const std::string& label, bool updater_registered) {
  // Without its service an admitted updater command passes the check and fails in dispatch. With
  // it, each call is one that the service refuses before it touches the network ("error:*").
  std::string updater = updater_registered ? "error:*" : "error:plugin updater not found";
  return {
      {"mark_title_bar_overlay", {{"isOverlay", false}}, "ok:null"},
      {"open_new_window_cmd", {{"url", "https://other.example/"}}, "ok:false"},
      {"plugin:event|emit", {{"event", "admitted"}, {"payload", 1}}, "ok:null"},
      {"plugin:event|emit_to",
       {{"target", label}, {"event", "admitted"}, {"payload", 2}},
       "ok:null"},
      {"plugin:event|listen",
       {{"event", "admitted"}, {"target", {{"kind", "Any"}}}, {"handler", 7}},
       ""},
      {"plugin:event|unlisten", {{"event", "admitted"}, {"eventId", 999999}}, "ok:null"},
      {"plugin:notification|is_permission_granted", Json::object(), "ok:true"},
      {"plugin:notification|request_permission", Json::object(), "ok:\"granted\""},
      {"plugin:notification|notify", {{"options", {{"title", "t"}}}}, "ok:null"},
      {"plugin:process|exit", {{"code", 0}}, "ok:null"},
      {"plugin:process|restart", Json::object(), "ok:null"},
      {"plugin:shell|open", {{"path", "https://example.com/page"}}, "ok:null"},
      {"plugin:updater|check", {{"proxy", 5}}, updater},
      {"plugin:updater|download", Json::object(), updater},
      {"plugin:updater|download_and_install", Json::object(), updater},
      {"plugin:updater|install", Json::object(), updater},
      {"plugin:window|is_fullscreen", Json::object(), "ok:false"},
      {"plugin:window|start_dragging", {{"label", label}}, "ok:null"},
      {"save_current_url", Json::object(), "ok:null"},
      {"set_menu_translations", {{"translations", {{"open", "Open"}}}}, "ok:null"},
      {"set_notifications_count", {{"amount", 1}, {"isMuted", false}}, "ok:null"},
      {"set_window_title", {{"title", "Admitted"}}, "ok:null"},
  };
}

// Runs the whole table in two windows from four origins, eight rounds in all. The first loop
// checks each answer; the totals at the end show that the commands had their effect and were not
// merely answered.
TEST_F(BridgeTest, TheTwentyTwoCommandsAreAdmittedFromTheClientOriginInEveryWindow) {
  start();
  const std::string second = open_window_from_page("#second");
  // Decides which error the four updater rows expect, since the service may or may not be
  // registered.
  const bool updater_registered = app().service("updater") != nullptr;
  // The bare origin, another path, a query and a fragment are all admitted: the check goes by the
  // origin, not by the path of the page.
  const std::vector<std::string> origins = {client_base_url(), client_origin(),
                                            client_origin() + "/elsewhere/page?x=1",
                                            client_base_url() + "chat#thread"};
  // A set, so the repeated rounds do not inflate the count and a row that appears twice in the
  // table would show up as a missing command.
  std::set<std::string> commands;
  for (const std::string& label : {first_label(), second}) {
    for (const std::string& origin : origins) {
      for (const auto& c : admitted_cases(label, updater_registered)) {
        commands.insert(c.command);
        SCOPED_TRACE(c.command + " from " + origin + " in " + label);
        auto envelope = app().page_invoke(label, origin, c.command, c.args, std::nullopt,
                                          std::chrono::seconds(2));
        std::string got = outcome(envelope);
        // This also covers the rows with an empty expectation, for which only the refusal is a
        // wrong answer.
        EXPECT_NE(got, acl_refusal(c.command));
        if (c.expected == "error:*") {
          EXPECT_TRUE(got.starts_with("error:")) << got;
        } else if (!c.expected.empty()) {
          EXPECT_EQ(got, c.expected);
        }
        if (c.command == "plugin:event|listen") {
          // The listener id differs from round to round, so only its type can be checked.
          EXPECT_TRUE((*envelope)["value"].is_number());
        }
      }
    }
  }
  EXPECT_EQ(commands.size(), 22u);
  // Every one of them really ran, in both windows.
  EXPECT_EQ(app().headless_window(second)->current_title, "Admitted");
  // Each round drags the window it calls from, so the first window sees only its own four origins.
  EXPECT_EQ(app().headless_window(first_label())->drag_starts, 4);
  // One notification and one opened link per round: two windows times four origins.
  EXPECT_EQ(app().notifications.size(), 8u);
  EXPECT_EQ(app().opened_externally.size(), 8u);
  // Exit and restart are requests that the headless program notes down; it went on answering the
  // rows that follow them in the table.
  EXPECT_TRUE(app().exit_requested());
  EXPECT_TRUE(app().restart_requested());
}

TEST_F(BridgeTest, AnotherOriginIsRefusedEveryCommandEvenWithTheRightKey) {
  start();
  const std::string host = client_origin().substr(client_origin().find("://") + 3);
  const std::vector<std::string> origins = {
      "https://other.example",
      "https://other.example/palomire/web/",
      "http://" + host,             // other scheme
      "https://" + host + ":8443",  // other port
      "https://evil." + host,       // subdomain
      "https://" + host + ".evil.example",
      "null",
      "file:///palomire/web/index.html",
      "",
  };
  // The rows differ from the client origin in one part each or have no web origin at all. The host
  // with a prefix or a suffix would get past a comparison that only looks at the end or the start
  // of the text.
  for (const std::string& origin : origins) {
    // The updater flag makes no difference here, because the expected column is not used: each row
    // has to give the refusal.
    for (const auto& c : admitted_cases(first_label(), false)) {
      SCOPED_TRACE(c.command + " from " + origin);
      EXPECT_EQ(call(first_label(), c.command, c.args, origin), acl_refusal(c.command));
    }
  }
  // Nothing ran.
  EXPECT_EQ(first_window().current_title, "Palomire");
  // The open windows, notifications, links, drags, exit flag and both stores are checked one by
  // one, because a command could run and still be answered with a refusal.
  EXPECT_EQ(app().windows().size(), 1u);
  EXPECT_TRUE(app().notifications.empty());
  EXPECT_TRUE(app().opened_externally.empty());
  EXPECT_EQ(first_window().drag_starts, 0);
  EXPECT_FALSE(app().exit_requested());
  EXPECT_EQ(unread().count, 0);
  EXPECT_TRUE(translations().empty());
}

TEST_F(BridgeTest, NamesOutsideTheTableAreRefusedWithTheirFullName) {
  start();
  // Besides commands that are not granted, the list holds granted names with another case, a
  // trailing space or another separator. Matching is therefore exact, with no trimming or folding.
  std::vector<std::string> names = {
      "plugin:window|set_title",
      "plugin:window|close",
      "plugin:os|platform",
      "plugin:event|Emit",
      "plugin:Event|emit",
      "plugin:event|emit ",
      "plugin:event",
      "Set_Window_Title",
      "SET_WINDOW_TITLE",
      "set_window_title ",
      "set-window-title",
      "setWindowTitle",
      "Open_New_Window_Cmd",
      "",
  };
  // Every command of the file-access service, whatever its arguments.
  Service* fs = app().service("fs");
  ASSERT_NE(fs, nullptr);
  // An empty command list would let the loop below pass without testing a single file command.
  ASSERT_FALSE(fs->commands().empty());
  for (auto& [name, handler] : fs->commands()) names.push_back("plugin:fs|" + name);

  // The file is dropped on the window first, which puts it into the file-access set. A refusal of
  // the fs commands then comes from the access table and not from a path that the service does not
  // know.
  std::string dropped = (m_home / "dropped.txt").string();
  { std::ofstream(dropped) << "secret"; }
  app().user_drop_files(first_label(), {dropped});
  for (const auto& name : names) {
    // Both an empty object and plausible arguments are tried: the refusal has to come before any
    // look at the arguments.
    for (const Json& args : {Json::object(), Json{{"path", dropped}, {"title", "x"}}}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(call(name, args), acl_refusal(name));
    }
  }
  EXPECT_EQ(first_window().current_title, "Palomire");
}

TEST_F(BridgeTest, TheChannelFetchCommandPassesTheCheck) {
  start();
  // The error is the command's own, for a channel that does not exist. A call stopped by the
  // access table would have given the refusal text.
  EXPECT_EQ(call(std::string(kFetchChannelDataCommand), {{"id", 1}, {"index", 0}}),
            "error:no such channel data");
}

// A wrong key and a missing key are treated differently: the first gets silence and a line on
// stderr, the second an error that the page can read.
TEST_F(BridgeTest, AWrongKeyGetsNoAnswerAndADiagnosticLine) {
  start();
  const std::string key = app().invoke_key();
  ASSERT_EQ(key.size(), 20u);
  std::string changed = key;
  // Picks a letter that differs from the one in place, so the changed key is wrong whatever the
  // real one is, while its length stays 20.
  changed[7] = changed[7] == 'a' ? 'b' : 'a';
  // One character changed, one too few, one too many, empty, the right length with other
  // characters, and one with a line break.
  const std::vector<std::string> wrong_keys = {changed, key.substr(0, 19),      key + "x",
                                               "",      "0123456789abcdefghij", "line\nforged"};
  for (const std::string& wrong : wrong_keys) {
    SCOPED_TRACE(wrong);
    ::testing::internal::CaptureStderr();
    // No answer is expected, so each call waits out its full timeout. It is kept at 200 ms, which
    // makes about 1.2 seconds for the six keys.
    auto envelope =
        app().page_invoke(first_label(), client_base_url(), "set_window_title",
                          {{"title", "Hijacked"}}, wrong, std::chrono::milliseconds(200));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(envelope.has_value());
    // The key is logged in its JSON form, where a line break becomes a backslash and an n. That is
    // why the forged key still leaves a single line.
    EXPECT_NE(err.find("unknown invoke key: " + Json(wrong).dump()), std::string::npos) << err;
    EXPECT_NE(err.find("set_window_title"), std::string::npos) << err;
    // The page's text cannot start a line of its own.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  EXPECT_EQ(first_window().current_title, "Palomire");

  // Without a key: not executed, and the page is told.
  auto reply = app().page_send(first_label(), client_base_url(),
                               R"({"cmd":"set_window_title","args":{"title":"Hijacked"}})");
  // page_send takes the raw message and returns before the answer is there; the answer appears
  // while the event loop is pumped.
  app().pump_until([&] { return reply->has_value(); });
  ASSERT_TRUE(reply->has_value());
  EXPECT_EQ(outcome(parse_json(**reply)), "error:the request carries no invoke key");
  EXPECT_EQ(first_window().current_title, "Palomire");
}

// ---- the program's commands: decoding and rejection texts ---------------------------------------

struct DecodeCase {
  // The name is only used to label a failure. The fields from count on describe the stores after
  // the call, and rows that expect a rejection leave them at their defaults.
  std::string name;
  std::string command;
  Json args;
  std::string expected;
  // Stores after the call; the initial values (count 7, muted, {"quit": "Beenden"}, "Palomire")
  // when the call is rejected.
  std::int32_t count = 7;
  bool muted = true;
  std::map<std::string, std::string> translations = {{"quit", "Beenden"}};
  // The fields are filled by position, so a row that expects another title has to spell out count,
  // muted and translations too.
  std::string title = "Palomire";
};

// Each row makes one call and then compares all stores, the title and the number of windows. A
// rejected call must leave everything as it was, and an accepted one may change only what it
// names.
TEST_F(BridgeTest, ArgumentsAreDecodedStrictlyAndRejectedCallsChangeNothing) {
  start();
  const std::string invalid = "error:invalid args ";
  // The bounds sit right at the edge: 2147483647 and -2147483648 pass, one step beyond is
  // rejected. 3.0 is rejected although it is a whole number, because it is written as a float.
  // Where two arguments are bad, the row fixes which one is reported: amount before isMuted,
  // isOverlay before isMobile. Unknown keys are ignored, and isMobile may be absent or null.
  const std::vector<DecodeCase> cases = {
      {"negative amount",
       "set_notifications_count",
       {{"amount", -1}, {"isMuted", false}},
       "ok:null",
       -1,
       false},
      {"i32 max",
       "set_notifications_count",
       {{"amount", 2147483647}, {"isMuted", false}},
       "ok:null",
       2147483647,
       false},
      {"i32 min",
       "set_notifications_count",
       {{"amount", -2147483648LL}, {"isMuted", true}},
       "ok:null",
       std::numeric_limits<std::int32_t>::min(),
       true},
      {"above i32",
       "set_notifications_count",
       {{"amount", 2147483648LL}, {"isMuted", false}},
       invalid +
           "`amount` for command `set_notifications_count`: invalid value: integer `2147483648`, "
           "expected i32"},
      {"below i32",
       "set_notifications_count",
       {{"amount", -2147483649LL}, {"isMuted", false}},
       invalid +
           "`amount` for command `set_notifications_count`: invalid value: integer `-2147483649`, "
           "expected i32"},
      {"fraction",
       "set_notifications_count",
       {{"amount", 1.5}, {"isMuted", false}},
       invalid +
           "`amount` for command `set_notifications_count`: invalid type: floating point `1.5`, "
           "expected i32"},
      {"float form",
       "set_notifications_count",
       {{"amount", 3.0}, {"isMuted", false}},
       invalid +
           "`amount` for command `set_notifications_count`: invalid type: floating point `3.0`, "
           "expected i32"},
      {"amount as text",
       "set_notifications_count",
       {{"amount", "5"}, {"isMuted", false}},
       invalid +
           "`amount` for command `set_notifications_count`: invalid type: string \"5\", expected "
           "i32"},
      {"muted as 0",
       "set_notifications_count",
       {{"amount", 5}, {"isMuted", 0}},
       invalid +
           "`isMuted` for command `set_notifications_count`: invalid type: integer `0`, expected "
           "a boolean"},
      {"muted as text",
       "set_notifications_count",
       {{"amount", 5}, {"isMuted", "false"}},
       invalid + "`isMuted` for command `set_notifications_count`: invalid type: string \"false\", "
                 "expected a boolean"},
      {"muted null",
       "set_notifications_count",
       {{"amount", 5}, {"isMuted", nullptr}},
       invalid + "`isMuted` for command `set_notifications_count`: invalid type: null, expected a "
                 "boolean"},
      {"amount missing",
       "set_notifications_count",
       {{"isMuted", false}},
       "error:command set_notifications_count missing required key amount"},
      {"amount before isMuted",
       "set_notifications_count",
       {{"amount", 1.5}, {"isMuted", 0}},
       invalid +
           "`amount` for command `set_notifications_count`: invalid type: floating point `1.5`, "
           "expected i32"},
      {"extra keys",
       "set_notifications_count",
       {{"amount", 3}, {"isMuted", false}, {"title", "x"}, {"translations", 1}},
       "ok:null",
       3,
       false},
      {"args not an object", "set_notifications_count", Json::array({5, false}),
       invalid +
           "`amount` for command `set_notifications_count`: invalid type: sequence, expected a "
           "map"},
      {"isMobile missing", "mark_title_bar_overlay", {{"isOverlay", true}}, "ok:null"},
      {"isMobile null",
       "mark_title_bar_overlay",
       {{"isOverlay", true}, {"isMobile", nullptr}},
       "ok:null"},
      {"isMobile set",
       "mark_title_bar_overlay",
       {{"isOverlay", false}, {"isMobile", true}},
       "ok:null"},
      {"isMobile yes",
       "mark_title_bar_overlay",
       {{"isOverlay", true}, {"isMobile", "yes"}},
       invalid + "`isMobile` for command `mark_title_bar_overlay`: invalid type: string \"yes\", "
                 "expected a boolean"},
      {"isOverlay before isMobile",
       "mark_title_bar_overlay",
       {{"isMobile", "yes"}},
       "error:command mark_title_bar_overlay missing required key isOverlay"},
      {"isOverlay as 1",
       "mark_title_bar_overlay",
       {{"isOverlay", 1}},
       invalid + "`isOverlay` for command `mark_title_bar_overlay`: invalid type: integer `1`, "
                 "expected a boolean"},
      {"empty translations",
       "set_menu_translations",
       {{"translations", Json::object()}},
       "ok:null",
       7,
       true,
       {}},
      {"new translations",
       "set_menu_translations",
       {{"translations", {{"open", "Öffnen"}, {"quit", ""}}}, {"extra", 1}},
       "ok:null",
       7,
       true,
       {{"open", "Öffnen"}, {"quit", ""}}},
      {"number in translations",
       "set_menu_translations",
       {{"translations", {{"open", "Öffnen"}, {"quit", 5}}}},
       invalid + "`translations` for command `set_menu_translations`: invalid type: integer `5`, "
                 "expected a string"},
      {"null in translations",
       "set_menu_translations",
       {{"translations", {{"quit", nullptr}}}},
       invalid +
           "`translations` for command `set_menu_translations`: invalid type: null, expected a "
           "string"},
      {"translations as list",
       "set_menu_translations",
       {{"translations", Json::array()}},
       invalid +
           "`translations` for command `set_menu_translations`: invalid type: sequence, expected "
           "a map"},
      {"translations missing", "set_menu_translations", Json::object(),
       "error:command set_menu_translations missing required key translations"},
      {"empty title",
       "set_window_title",
       {{"title", ""}},
       "ok:null",
       7,
       true,
       {{"quit", "Beenden"}},
       ""},
      {"title as number",
       "set_window_title",
       {{"title", 5}},
       invalid + "`title` for command `set_window_title`: invalid type: integer `5`, expected a "
                 "string"},
      {"title missing",
       "set_window_title",
       {{"Title", "x"}},
       "error:command set_window_title missing required key title"},
      {"url as number",
       "open_new_window_cmd",
       {{"url", 1}},
       invalid + "`url` for command `open_new_window_cmd`: invalid type: integer `1`, expected a "
                 "string"},
      {"url missing", "open_new_window_cmd", Json::object(),
       "error:command open_new_window_cmd missing required key url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same starting point for every row.
    app().state<UnreadState>()->value.set({7, true});
    // Without this reset an accepted row would change the start of the next one: the first row
    // leaves count -1 and not muted, which no rejected row expects.
    menu_translations(app()).value.set({{"quit", "Beenden"}});
    first_window().current_title = "Palomire";

    // The answer alone is not enough: a call that stored its value before it failed would give the
    // right text and still break the checks that follow.
    EXPECT_EQ(call(c.command, c.args), c.expected);
    EXPECT_EQ(unread().count, c.count);
    EXPECT_EQ(unread().muted, c.muted);
    EXPECT_EQ(translations(), c.translations);
    EXPECT_EQ(first_window().current_title, c.title);
    // Matters for the rows of open_new_window_cmd, whose bad arguments must not open anything.
    EXPECT_EQ(app().windows().size(), 1u);
  }
}

// Covers two ways in which a call can fail before its arguments are decoded: a payload of raw
// bytes, and a sender that is no window.
TEST_F(BridgeTest, BytesPayloadsAndCallersWithoutAWindowAreRejected) {
  start();
  const std::string key = app().invoke_key();
  struct Case {
    std::string command;
    // Held without the "error:" prefix, which is added when it is compared.
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           {"set_window_title",
            "command set_window_title expected a value for key title but the IPC call used a "
            "bytes payload"},
           {"set_notifications_count",
            "command set_notifications_count expected a value for key amount but the IPC call "
            "used a bytes payload"},
           {"set_menu_translations",
            "command set_menu_translations expected a value for key translations but the IPC "
            "call used a bytes payload"},
       }) {
    SCOPED_TRACE(c.command);
    // The message carries "bytes" in place of "args", with the right key, so it gets past the key
    // check and fails where the first argument is read.
    Json message = {{"cmd", c.command}, {"key", key}, {"bytes", {1, 2, 3}}};
    auto reply = app().page_send(first_label(), client_base_url(), message.dump());
    app().pump_until([&] { return reply->has_value(); });
    ASSERT_TRUE(reply->has_value());
    EXPECT_EQ(outcome(parse_json(**reply)), "error:" + c.expected);
  }
  // A caller that is not the web view of a window: the window comes first, before any key.
  for (const std::string command : {"set_window_title", "save_current_url",
                                    "set_notifications_count", "mark_title_bar_overlay"}) {
    SCOPED_TRACE(command);
    // The arguments are empty on purpose. Three of the four commands need a key, so if the window
    // were not checked first, the answer would be a missing key.
    EXPECT_EQ(call("no-such-window", command, Json::object()),
              "error:command " + command + " must be called from the web view of a window");
  }
  EXPECT_EQ(unread().count, 0);
  EXPECT_EQ(first_window().current_title, "Palomire");
}

TEST_F(BridgeTest, PoisonedStoresAreSkippedAndTheCallsStillResolve) {
  // A poisoned store can no longer be read: get() comes back without a value. The commands that
  // write to one still have to answer ok:null, since the page can do nothing about it.
  start();
  auto& w = first_window();
  app().state<UnreadState>()->value.poison_for_test();
  menu_translations(app()).value.poison_for_test();
  last_client_url(app()).value.poison_for_test();
  // Starting the program may already have set the badge, so the count is remembered and only an
  // increase is looked for.
  int overlays = w.overlay_sets;

  EXPECT_EQ(call("set_notifications_count", {{"amount", 5}, {"isMuted", false}}), "ok:null");
  // The badge is looked at only after the event loop has run, so that work queued by the call is
  // done.
  app().pump();
  // The badge still follows the call's values.
  EXPECT_GT(w.overlay_sets, overlays);
  EXPECT_TRUE(w.overlay.has_value());
  EXPECT_EQ(call("set_menu_translations", {{"translations", {{"quit", "Beenden"}}}}), "ok:null");
  w.current_url = client_base_url() + "later";
  EXPECT_EQ(call("save_current_url"), "ok:null");

  // The calls neither repaired nor replaced the stores; they are as unreadable as before.
  EXPECT_FALSE(app().state<UnreadState>()->value.get().has_value());
  EXPECT_FALSE(menu_translations(app()).value.get().has_value());
  EXPECT_FALSE(last_client_url(app()).value.get().has_value());
}

// ---- window commands ----------------------------------------------------------------------------

TEST_F(BridgeTest, SaveCurrentUrlDropsTheFragmentKeepsTheQueryAndTheLaterUrl) {
  // The steps build on each other, because the saved URL is carried from one to the next. The last
  // two expect what the fourth one saved.
  start();
  auto& w = first_window();
  const std::string base = client_base_url();
  // Right after the start the store holds the client base URL, before any page has asked to save.
  EXPECT_EQ(last_client_url(app()).value.get(), base);

  struct Step {
    std::string page_url;  // "" leaves the page as it is
    std::string failure;   // the web view cannot report its URL
    std::string expected;
  };
  // Only the part from "#" on is cut: "chat?id=3&x=%20y#msg" is kept as "chat?id=3&x=%20y", with
  // the escape untouched. An unreadable or invalid URL leaves the earlier value in place, and the
  // command still succeeds.
  const std::vector<Step> steps = {
      {base + "#inbox", "", base},
      {base + "chat?id=3&x=%20y#msg", "", base + "chat?id=3&x=%20y"},
      {base + "settings?tab=1", "", base + "settings?tab=1"},
      {base + "later#again", "", base + "later"},
      {"", "the web view is gone", base + "later"},
      {"not a url at all", "", base + "later"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.page_url + step.failure);
    // A failure stays set until it is removed, so the one of an earlier step is cleared first.
    w.failures.clear();
    if (!step.page_url.empty()) w.current_url = step.page_url;
    if (!step.failure.empty()) w.failures["url"] = step.failure;
    EXPECT_EQ(call("save_current_url"), "ok:null");
    EXPECT_EQ(last_client_url(app()).value.get(), step.expected);
  }
}

// For these commands a failure in the window system is no error for the page: set_window_title
// still answers ok:null, and open_new_window_cmd answers with false.
TEST_F(BridgeTest, WindowCommandsAbsorbFailuresAndResolve) {
  start();
  auto& w = first_window();
  EXPECT_EQ(call("set_window_title", {{"title", ""}}), "ok:null");
  EXPECT_EQ(w.current_title, "");
  w.failures["set_title"] = "the window manager said no";
  EXPECT_EQ(call("set_window_title", {{"title", "Lost"}}), "ok:null");
  // The title is still the empty one from the first call, which shows that the failing call really
  // failed while the page was told ok:null.
  EXPECT_EQ(w.current_title, "");
  w.failures.clear();

  // mark_title_bar_overlay leaves the window exactly as it was.
  auto operations = w.operations;
  EXPECT_EQ(call("mark_title_bar_overlay", {{"isOverlay", true}, {"isMobile", false}}), "ok:null");
  // The record of window operations is compared as a whole, so a change that was made and then
  // undone would show as well.
  EXPECT_EQ(w.operations, operations);
  EXPECT_TRUE(w.decorated);
  EXPECT_EQ(w.current_title, "");

  // A URL the builder refuses resolves with false and opens nothing.
  for (const std::string& url :
       std::vector<std::string>{"https://other.example/palomire/web/", "javascript:alert(1)",
                                "http:" + client_origin().substr(6) + "/palomire/web/"}) {
    // The third URL is the client's own address with http: substr(6) cuts "https:" off the origin,
    // and "http:" goes in front of the rest.
    SCOPED_TRACE(url);
    EXPECT_EQ(call("open_new_window_cmd", {{"url", url}}), "ok:false");
    EXPECT_EQ(app().windows().size(), 1u);
  }
  // A relative URL resolves against the client base URL.
  std::string label = open_window_from_page("settings?tab=2");
  // The full address is checked, since a relative URL that was taken literally could also have
  // opened a window.
  EXPECT_EQ(app().headless_window(label)->current_url, client_base_url() + "settings?tab=2");
  // The builder's own failure is not passed on either.
  app().create_window_failure = "out of windows";
  // An empty URL opens a window elsewhere in these tests, so the false here comes from the failure
  // set above and not from the URL.
  EXPECT_EQ(call("open_new_window_cmd", {{"url", ""}}), "ok:false");
  // The first window and the one for the settings; the failed call added none.
  EXPECT_EQ(app().windows().size(), 2u);
}

// ---- events -------------------------------------------------------------------------------------

TEST_F(BridgeTest, EventsReachEveryWindowOrOneTargetUntilUnlistened) {
  // Two windows listen to "ping" under different handler numbers, and the second one also to
  // "other". The checks count messages cumulatively: the second window goes from one to four, the
  // first one stays at one after its listener is gone.
  start();
  const std::string a = first_label();
  const std::string b = open_window_from_page();
  // Registers a listener the way a page does and returns its id. The handler number is the page's
  // own; it comes back in each event, so the page knows which callback to run.
  auto listen = [&](const std::string& label, const std::string& event, int handler) {
    auto envelope =
        app().page_invoke(label, client_base_url(), "plugin:event|listen",
                          {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}});
    EXPECT_TRUE(envelope && (*envelope)["ok"].get<bool>());
    return (*envelope)["value"].get<std::uint64_t>();
  };
  std::uint64_t id_a = listen(a, "ping", 11);
  std::uint64_t id_b = listen(b, "ping", 22);
  listen(b, "other", 33);
  // Ids are distinct across windows, so removing one listener by its id cannot hit that of another
  // window.
  EXPECT_NE(id_a, id_b);
  std::vector<Json> native;
  app().listen("ping", [&](const Json& payload) { native.push_back(payload); });

  // emit: every listener of the name, in every window, and native listeners.
  EXPECT_EQ(call(a, "plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}), "ok:null");
  // Delivery is checked only after the event loop has run; the answer to emit says nothing about
  // arrival.
  app().pump();
  ASSERT_EQ(events(a).size(), 1u);
  ASSERT_EQ(events(b).size(), 1u);
  // The message is compared in full, so a field added to it or missing from it fails here.
  EXPECT_EQ(events(a)[0].dump(), Json({{"type", "event"},
                                       {"handler", 11},
                                       {"event", "ping"},
                                       {"id", id_a},
                                       {"payload", {{"n", 1}}}})
                                     .dump());
  EXPECT_EQ(events(b)[0]["handler"], 22);
  EXPECT_EQ(events(b)[0]["id"], id_b);
  ASSERT_EQ(native.size(), 1u);
  // Native listeners get the bare payload, without the handler and id that a page needs.
  EXPECT_EQ(native[0], Json({{"n", 1}}));

  // emit_to: only the target window's listeners.
  EXPECT_EQ(call(a, "plugin:event|emit_to", {{"target", b}, {"event", "ping"}, {"payload", 2}}),
            "ok:null");
  app().pump();
  EXPECT_EQ(events(a).size(), 1u);
  // The sender is the first window, which has a "ping" listener of its own and yet gets nothing,
  // as the target is the second one.
  ASSERT_EQ(events(b).size(), 2u);
  EXPECT_EQ(events(b)[1]["payload"], 2);

  // unlisten stops delivery to that listener only.
  EXPECT_EQ(call(a, "plugin:event|unlisten", {{"event", "ping"}, {"eventId", id_a}}), "ok:null");
  // This time the second window sends, and it receives its own event: the sender is not left out.
  EXPECT_EQ(call(b, "plugin:event|emit", {{"event", "ping"}, {"payload", 3}}), "ok:null");
  app().pump();
  EXPECT_EQ(events(a).size(), 1u);
  ASSERT_EQ(events(b).size(), 3u);
  EXPECT_EQ(events(b)[2]["payload"], 3);

  // Native code emits the same way; a payload with invalid UTF-8 still arrives, repaired.
  ASSERT_TRUE(app().emit("other", Json("caf\xe9")).has_value());
  app().pump();
  ASSERT_EQ(events(b).size(), 4u);
  // The lone byte E9 is no valid UTF-8 and is replaced by U+FFFD, which is EF BF BD in UTF-8. The
  // listener for "other" gets this one, its first.
  EXPECT_EQ(events(b)[3]["payload"], "caf\xef\xbf\xbd");
}

// ---- granted service commands -------------------------------------------------------------------

struct OpenCase {
  std::string target;
  bool opens;
};

TEST_F(BridgeTest, OpenExternallyAppliesThePatternFromTheFirstCharacter) {
  start();
  const std::vector<OpenCase> cases = {
      {"https://ab", true},
      {"https://a", false},
      {"https://", false},
      {"http://example.com/path?q=1#x", true},
      {"https://example.com/a b;$(touch /tmp/x)`id`", true},  // handed over as it is, no shell
      {"mailto:someone@example.com", true},
      {"mailto:x", false},
      {"tel:0123456", true},
      {"tel:+49123", false},
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {"./relative", false},
      {"C:\\Windows\\notepad.exe", false},
      {"HTTPS://example.com", false},
      {" https://example.com", false},
      {"xhttps://example.com", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"https:// example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Cleared for each row, so the size tells whether this very target was handed over.
    app().opened_externally.clear();
    std::string got = call("plugin:shell|open", {{"path", c.target}});
    if (c.opens) {
      EXPECT_EQ(got, "ok:null");
      ASSERT_EQ(app().opened_externally.size(), 1u);
      // The target has to arrive unchanged, including spaces, quotes and a "$(" sequence.
      EXPECT_EQ(app().opened_externally[0], c.target);
    } else {
      EXPECT_EQ(got,
                "error:refused to open " + c.target + ": it does not match the allowed pattern");
      EXPECT_TRUE(app().opened_externally.empty());
    }
  }
  // Naming a program to open with is refused; a null "with" is the default handler.
  app().opened_externally.clear();
  EXPECT_EQ(call("plugin:shell|open", {{"path", "https://example.com"}, {"with", "firefox"}}),
            "error:opening with a chosen program is not supported; only the default handler is "
            "used");
  EXPECT_EQ(call("plugin:shell|open", {{"path", "https://example.com"}, {"with", nullptr}}),
            "ok:null");
  // The key that is named is the first required one, path; "with" may be left out, as the rows
  // above do.
  EXPECT_EQ(call("plugin:shell|open", Json::object()),
            "error:command plugin:shell|open missing required key path");
  // The handler's failure reaches the page.
  app().open_external_failure = "no handler for this scheme";
  EXPECT_EQ(call("plugin:shell|open", {{"path", "https://example.com"}}),
            "error:no handler for this scheme");
  // Only the call with the null "with" was handed over. The chosen program, the missing path and
  // the failing handler added nothing.
  EXPECT_EQ(app().opened_externally.size(), 1u);
}

// A link in a chat can be of any length; matching the pattern never depends on it.
TEST_F(BridgeTest, OpenExternallyAnswersTargetsOfAMebibyte) {
  start();
  // 1024 * 1024 characters, appended to targets that must be accepted as well as to ones that must
  // be refused.
  const std::string tail(1024 * 1024, 'a');
  // The last row has a line break directly after the slashes and is refused, however long the rest
  // is.
  const struct {
    std::string target;
    bool opens;
  } cases[] = {
      {"https://example.com/" + tail, true},
      {"tel:" + tail, true},
      {"file:///" + tail, false},
      {"https://\n" + tail, false},
  };
  for (const auto& c : cases) {
    // Only the start of the target goes into the trace, or a failure would print a mebibyte.
    SCOPED_TRACE(c.target.substr(0, 24));
    app().opened_externally.clear();
    const std::string got = call("plugin:shell|open", {{"path", c.target}});
    EXPECT_EQ(got, c.opens ? "ok:null"
                           : "error:refused to open " + c.target +
                                 ": it does not match the allowed pattern");
    // Compares the count alone, after the answer has been compared in full, including the long
    // target in the refusal.
    EXPECT_EQ(app().opened_externally.size(), c.opens ? 1u : 0u);
  }
}

TEST_F(BridgeTest, NotificationsAreShownForTheCallingWindow) {
  start();
  // A second window is opened so that the label stored with a notification can be told apart from
  // that of the first.
  const std::string second = open_window_from_page();
  EXPECT_EQ(call("plugin:notification|is_permission_granted"), "ok:true");
  EXPECT_EQ(call("plugin:notification|request_permission"), "ok:\"granted\"");

  // title, body, icon and silent are taken over. largeBody, schedule and extra are accepted
  // without an error and have no effect on what is checked.
  EXPECT_EQ(call(second, "plugin:notification|notify",
                 {{"options",
                   {{"title", "Anna"},
                    {"body", "Hi there"},
                    {"icon", "https://example.com/a.png"},
                    {"silent", true},
                    {"largeBody", "ignored"},
                    {"schedule", nullptr},
                    {"extra", {{"k", 1}}}}}}),
            "ok:null");
  EXPECT_EQ(call("plugin:notification|notify", {{"options", {{"body", "untitled"}}}}), "ok:null");
  // A null title counts as no title, so it gets the same fallback as the call before, while a
  // number is rejected further down.
  EXPECT_EQ(call("plugin:notification|notify", {{"options", {{"title", nullptr}}}}), "ok:null");
  ASSERT_EQ(app().notifications.size(), 3u);
  const auto& n = app().notifications[0];
  EXPECT_EQ(n.title, "Anna");
  EXPECT_EQ(n.body, "Hi there");
  EXPECT_EQ(n.icon, "https://example.com/a.png");
  EXPECT_TRUE(n.silent);
  // The notification belongs to the window that made the call, not to the first or the focused
  // one.
  EXPECT_EQ(n.window_label, second);
  // Without a title the program's name stands in.
  EXPECT_EQ(app().notifications[1].title, "Palomire");
  EXPECT_EQ(app().notifications[1].body, "untitled");
  EXPECT_FALSE(app().notifications[1].silent);
  EXPECT_EQ(app().notifications[1].window_label, first_label());
  EXPECT_EQ(app().notifications[2].title, "Palomire");

  EXPECT_EQ(call("plugin:notification|notify", Json::object()),
            "error:command plugin:notification|notify missing required key options");
  // The message names the argument options and, at its end, the field inside it that was wrong.
  EXPECT_EQ(call("plugin:notification|notify", {{"options", {{"title", 5}}}}),
            "error:invalid args `options` for command `plugin:notification|notify`: invalid "
            "type: integer `5`, expected a string for field title");
  app().notification_failure = "no notification daemon";
  EXPECT_EQ(call("plugin:notification|notify", {{"options", {{"title", "x"}}}}),
            "error:no notification daemon");
  // Neither the missing options, nor the bad title, nor the failing back-end left an entry.
  EXPECT_EQ(app().notifications.size(), 3u);
}

TEST_F(BridgeTest, ProcessExitAndRestartAskTheShellAfterAnswering) {
  // Both commands answer the page normally and only leave a request behind, which is why the test
  // can go on calling after exit.
  start();
  EXPECT_EQ(call("plugin:process|exit", {{"code", 1.5}}),
            "error:invalid args `code` for command `plugin:process|exit`: invalid type: floating "
            "point `1.5`, expected i32");
  // The rejected call must not have asked for the exit: the code is decoded before anything is
  // requested.
  EXPECT_FALSE(app().exit_requested());
  EXPECT_EQ(call("plugin:process|exit", {{"code", 42}}), "ok:null");
  EXPECT_TRUE(app().exit_requested());
  EXPECT_EQ(app().exit_code(), 42);
  // Checked between the two calls, so that the restart flag below can only come from the restart
  // command.
  EXPECT_FALSE(app().restart_requested());
  EXPECT_EQ(call("plugin:process|restart"), "ok:null");
  EXPECT_TRUE(app().restart_requested());
}

TEST_F(BridgeTest, PageScriptsComeAfterTheBridgeInServiceOrder) {
  start();
  const auto& scripts = first_window().options.init_scripts;
  // Gives the index of the first script that contains the text, or -1. The result is signed for
  // that reason.
  auto position = [&](std::string_view needle) {
    for (std::size_t i = 0; i < scripts.size(); ++i)
      if (scripts[i].find(needle) != std::string::npos) return static_cast<int>(i);
    return -1;
  };
  int bridge = position("__palomireBridge");
  int os = position("__PALOMIRE_OS_INFO__");
  int links = position("plugin:shell|open");
  int notifications = position("plugin:notification|notify");
  // The bridge must be the first script, as the later ones rely on its place in front. The chain
  // of comparisons also catches a missing script: its -1 could not be greater than the index
  // before it.
  EXPECT_EQ(bridge, 0);
  EXPECT_GT(os, bridge);
  EXPECT_GT(links, os);
  EXPECT_GT(notifications, links);
  // The OS facts of the running system are in the global.
  OsFacts facts = query_os_facts();
  // The version is searched in its JSON form, with quotes and escapes, as it stands in the script.
  EXPECT_NE(scripts[os].find("\"version\":" + Json(facts.version).dump()), std::string::npos);
  // The key is in the bridge script only.
  for (std::size_t i = 1; i < scripts.size(); ++i)
    EXPECT_EQ(scripts[i].find(app().invoke_key()), std::string::npos) << scripts[i];
}

TEST_F(BridgeTest, DroppedFilesJoinTheFileAccessSet) {
  // Starts with a file that the service does not allow, drops it on the window as a user would,
  // and looks again.
  start();
  auto* fs = app().service<FileAccessService>();
  ASSERT_NE(fs, nullptr);
  std::filesystem::create_directories(m_home / "drop");
  std::string file = (m_home / "drop" / "a.txt").string();
  { std::ofstream(file) << "x"; }
  // Existing on disk is not enough; without this check the later one could pass for a file that
  // was allowed all along.
  EXPECT_FALSE(fs->allowed(file));
  app().user_drop_files(first_label(), {file});
  EXPECT_TRUE(fs->allowed(file));
  // The grant covers the dropped file alone. Its neighbour in the same folder stays closed, so a
  // drop does not open the directory.
  EXPECT_FALSE(fs->allowed((m_home / "drop" / "b.txt").string()));
}

}  // namespace
}  // namespace palomire::testing
