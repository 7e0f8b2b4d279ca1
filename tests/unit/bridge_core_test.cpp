// The bridge core on a bare headless shell with an access table of its own: key comparison,
// origin kinds, routing texts, replies that cannot be encoded as they are, dropped responders
// and channels.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "config/access_table.hpp"
#include "config/config.hpp"
#include "shell/bridge.hpp"
#include "shell/headless/headless_testing.hpp"

namespace palomire {
namespace {

// Each candidate differs from the 20-byte key in one way: empty, one byte short, one byte long,
// first byte changed, last letter in the other case, and a NUL at the end. A comparison that
// stopped at the shorter length or folded case would fail a row here.
TEST(BridgeKeys, EqualOnlyForTheSameBytes) {
  const std::string key = "0123456789abcdefghij";
  struct Case {
    std::string candidate;
    bool equal;
  };
  // The last row gives its length, 21, so that the NUL becomes part of the string. Built from the
  // literal alone it would end before the NUL and equal the key.
  for (const auto& c : std::vector<Case>{{key, true},
                                         {"", false},
                                         {key.substr(0, 19), false},
                                         {key + "k", false},
                                         {"1123456789abcdefghij", false},
                                         {"0123456789abcdefghiJ", false},
                                         {std::string("0123456789abcdefghij\0", 21), false}}) {
    SCOPED_TRACE(c.candidate);
    EXPECT_EQ(keys_equal(c.candidate, key), c.equal);
  }
}

// The base names no port, so https implies 443: ":443" matches it and ":444" does not. Path,
// query, user info and the case of the host do not count.
TEST(BridgeOrigins, LocalMeansSameSchemeHostAndPort) {
  const Url base = *Url::parse("https://web.example/palomire/web/");
  struct Case {
    std::string origin;
    OriginKind kind;
  };
  // A blob URL is judged by the URL inside it. Texts that name no host, such as "null" or the
  // empty one, come out as Remote.
  for (const auto& c : std::vector<Case>{
           {"https://web.example", OriginKind::Local},
           {"https://web.example/", OriginKind::Local},
           {"https://web.example/anything/else?q#f", OriginKind::Local},
           {"https://web.example:443/", OriginKind::Local},
           {"https://WEB.Example/", OriginKind::Local},
           {"https://user:pw@web.example/", OriginKind::Local},
           {"https://web.example:444/", OriginKind::Remote},
           {"http://web.example/", OriginKind::Remote},
           {"wss://web.example/", OriginKind::Remote},
           {"https://web.example.evil/", OriginKind::Remote},
           {"https://sub.web.example/", OriginKind::Remote},
           {"null", OriginKind::Remote},
           {"", OriginKind::Remote},
           {"about:blank", OriginKind::Remote},
           {"data:text/html,x", OriginKind::Remote},
           {"blob:https://web.example/1234", OriginKind::Local},
       }) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(origin_kind(c.origin, base), c.kind);
  }
}

// Channels that the "hold" command keeps for later sends.
std::vector<Channel> g_held_channels;

// A service with one command per bridge behaviour under test.
class ProbeService final : public Service {
 public:
  // This is the part between "plugin:" and the bar in a command, so the row "echo" is called as
  // "plugin:probe|echo".
  std::string_view name() const override { return "probe"; }
  CommandTable commands() override {
    const auto here = RunsOn::MainThread;
    const auto pool = RunsOn::WorkerPool;
    // Two rows share this handler and differ in their RunsOn value alone, so the answers true and
    // false come from where the bridge ran it.
    auto on_main = [](Invocation& inv) { inv.responder.resolve(inv.app->on_main_thread()); };
    // "drop" returns without touching its responder, which the bridge must turn into an error
    // reply. The byte e9 in "invalid_utf8" opens a three-byte UTF-8 sequence that nothing
    // completes.
    return {
        {"on_main_here", {on_main, here}},
        {"on_main_pool", {on_main, pool}},
        {"throw_pool", {[](Invocation&) -> void { throw std::runtime_error("boom"); }, pool}},
        {"invalid_utf8", {[](Invocation& inv) { inv.responder.resolve(Json("caf\xe9")); }, here}},
        {"echo", {[](Invocation& inv) { inv.responder.resolve(inv.args); }, here}},
        {"drop", {[](Invocation&) {}, here}},
        {"throw", {[](Invocation&) -> void { throw std::runtime_error("boom"); }, here}},
        {"later",
         {[](Invocation& inv) {
            // The worker may run after this handler has returned, so it gets a copy of the
            // responder and not the reference to the invocation. While that copy exists the
            // request still counts as open, unlike in "drop".
            Responder responder = inv.responder;
            inv.app->spawn([responder] { responder.resolve("from a worker"); });
          },
          here}},
        {"stream",
         {[](Invocation& inv) {
            auto channel = channel_arg(inv, "onEvent");
            if (!channel) return inv.responder.reject(channel.error_text());
            // With the two sends below this makes five messages, indexes 0 to 4. Index 3 is a text
            // of 70 x 1024 = 71680 characters, placed between small ones to show that a large
            // message keeps its place in the order.
            for (int i = 0; i < 3; ++i) (void)channel->send(Json{{"n", i}});
            (void)channel->send(Json(std::string(70 * 1024, 'x')));
            (void)channel->send(Json{{"n", 4}});
            inv.responder.resolve(nullptr);
          },
          here}},
        {"hold",
         {[](Invocation& inv) {
            auto channel = channel_arg(inv, "onEvent");
            if (!channel) return inv.responder.reject(channel.error_text());
            // The copy outlives both the call and the page that opened the channel, so a test can
            // send on it after a navigation.
            g_held_channels.push_back(*channel);
            inv.responder.resolve(nullptr);
          },
          here}},
    };
  }
};

// GoogleTest makes a new fixture for each test, so every test has its own app, windows and
// listeners. The held channels are global and are not reset by it.
class BridgeCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = std::make_shared<AppConfig>();
    config->product_name = "Palomire";
    config->client_base_url = *Url::parse("https://web.example/palomire/web/");
    // The table also grants names that no handler serves, such as "bare" and "plugin:absent|x".
    // The access check comes before routing, so without a grant they would be answered with the
    // ACL text and the routing errors could not be seen.
    auto table = std::make_shared<AccessTable>();
    for (std::string command :
         {"plugin:probe|invalid_utf8", "plugin:probe|echo", "plugin:probe|drop",
          "plugin:probe|throw", "plugin:probe|later", "plugin:probe|stream", "plugin:probe|hold",
          "plugin:probe|missing", "plugin:absent|x", "plugin:probe", "bare",
          "plugin:probe|on_main_here", "plugin:probe|on_main_pool", "plugin:probe|throw_pool"})
      table->allowed.push_back(GrantEntry{command, {"main"}});
    // Both windows need these two: the document test listens in each of them and emits from
    // "other".
    for (std::string command : {"plugin:event|listen", "plugin:event|emit"})
      table->allowed.push_back(GrantEntry{command, {"main", "other"}});
    config->access_table = table;
    AppSpec spec;
    spec.services.push_back(std::make_unique<ProbeService>());
    // Returning false leaves the command unclaimed, which is how "bare" comes to be reported as
    // not found.
    spec.invoke_handler = [](Invocation&) { return false; };
    ASSERT_TRUE(m_app.build(config, std::move(spec)));
    WindowOptions options;
    options.label = "main";
    ASSERT_TRUE(m_app.create_window(options));
    WindowOptions other;
    other.label = "other";
    ASSERT_TRUE(m_app.create_window(other));
  }

  // Flattens the reply to one text for comparison. A value is dumped as JSON, so a string keeps
  // its quotes (ok:"from a worker") and null gives ok:null, while an error text is added without
  // quotes.
  std::string call(const std::string& command, const Json& args = Json::object(),
                   const std::string& label = "main") {
    auto envelope = m_app.page_invoke(label, m_app.config().client_base_url.href(), command, args);
    // This text has neither prefix, so a missing reply cannot pass for an expected result.
    if (!envelope) return "no answer";
    if ((*envelope)["ok"].get<bool>()) return "ok:" + (*envelope)["value"].dump();
    return "error:" + (*envelope)["error"].get<std::string>();
  }

  HeadlessApp m_app;
};

// The rows end at different stages: unknown plugin, unknown command of a known plugin, no bar in
// the name, no plugin prefix, then handlers that throw, stay silent or answer late.
TEST_F(BridgeCoreTest, RoutingTextsForNamesThatPassTheCheck) {
  struct Case {
    std::string command;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           {"plugin:absent|x", "error:plugin absent not found"},
           {"plugin:probe|missing", "error:command missing not found in plugin probe"},
           {"plugin:probe", "error:invalid plugin command plugin:probe"},
           {"bare", "error:command bare not found"},
           {"plugin:probe|throw", "error:command plugin:probe|throw failed: boom"},
           {"plugin:probe|drop", "error:the command ended without an answer"},
           {"plugin:probe|later", "ok:\"from a worker\""},
           // The row says where the handler runs; a throw on the pool rejects as on the main
           // thread.
           {"plugin:probe|on_main_here", "ok:true"},
           {"plugin:probe|on_main_pool", "ok:false"},
           {"plugin:probe|throw_pool", "error:command plugin:probe|throw_pool failed: boom"},
       }) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(c.command), c.expected);
  }
  // The window pattern of the table applies.
  EXPECT_EQ(call("bare", Json::object(), "other"), "error:Command bare not allowed by ACL");
}

// Requests shaped as the page script writes them are read without a full parse; every other
// text must read exactly as the full parse reads it.
TEST_F(BridgeCoreTest, RequestTextsReadTheSameWhateverTheirShape) {
  const std::string key = m_app.invoke_key();
  const std::string escaped_key = fmt::format("\\u{:04x}", int(key[0])) + key.substr(1);
  const std::string echoed = R"({"ok":true,"value":{"a":[1,"x"]}})";
  struct Case {
    std::string text;
    std::string envelope;
  };
  // The echo command returns its arguments, so the envelope shows which "args" the bridge read:
  // the last of two, or an empty object when there are none. A space after the closing brace is
  // accepted, a second brace is not.
  for (const auto& c : std::vector<Case>{
           {R"({"cmd":"plugin:probe|echo","key":")" + key + R"(","args":{"a":[1,"x"]}})", echoed},
           {R"({"cmd":"plugin:probe\u007cecho","key":")" + key + R"(","args":{"a":[1,"x"]}})",
            echoed},
           {R"({"cmd":"plugin:probe|echo","key":")" + escaped_key + R"(","args":{"a":[1,"x"]}})",
            echoed},
           {R"({"key":")" + key + R"(","args":{"a":[1,"x"]},"cmd":"plugin:probe|echo"})", echoed},
           {R"({ "cmd" : "plugin:probe|echo", "key" : ")" + key + R"(", "args" : {"a":[1,"x"]} })",
            echoed},
           {R"({"cmd":"plugin:probe|echo","key":")" + key + R"(","args":{},"args":{"a":[1,"x"]}})",
            echoed},
           {R"({"cmd":"plugin:probe|echo","key":")" + key + R"(","args":[1]})",
            R"({"ok":true,"value":[1]})"},
           // A repeated member counts with its last value, whichever key comes first.
           {R"({"cmd":"plugin:probe|echo","key":"WRONG","args":[1] ,"key":")" + key +
                R"(","args":[1]})",
            R"({"ok":true,"value":[1]})"},
           {R"({"key":"WRONG","cmd":"plugin:probe|echo","args":[1] ,"key":")" + key +
                R"(","args":[1]})",
            R"({"ok":true,"value":[1]})"},
           {R"({"cmd":"plugin:probe|echo","key":")" + key + R"(","args":{}})",
            R"({"ok":true,"value":{}})"},
           {R"({"cmd":"plugin:probe|echo","key":")" + key + R"("})", R"({"ok":true,"value":{}})"},
           {R"({"cmd":"plugin:probe|echo","key":")" + key + R"(","args":})",
            R"({"ok":false,"error":"invalid bridge message"})"},
           {R"({"cmd":"plugin:probe|echo","key":")" + key + R"(","args":{}} )",
            R"({"ok":true,"value":{}})"},
           {R"({"cmd":"plugin:probe|echo","key":")" + key + R"(","args":{}}})",
            R"({"ok":false,"error":"invalid bridge message"})"},
           {R"({"cmd":"plugin:probe|echo","args":{}})",
            R"({"ok":false,"error":"the request carries no invoke key"})"},
           {R"({"cmd":"plugin:probe|\u00e9","key":")" + key + R"(","args":{}})",
            R"({"ok":false,"error":"Command plugin:probe|\u00e9 not allowed by ACL"})"},
           {"{\"cmd\":\"plugin:probe|\xe9\",\"key\":\"" + key + "\",\"args\":{}}",
            R"({"ok":false,"error":"invalid bridge message"})"},
       }) {
    SCOPED_TRACE(c.text);
    // page_send takes the raw text, so malformed requests can be sent too. The reply arrives in
    // the slot later, hence the pumping, for five seconds at most.
    auto slot = m_app.page_send("main", m_app.config().client_base_url.href(), c.text);
    m_app.pump_until([&] { return slot->has_value(); }, std::chrono::seconds(5));
    ASSERT_TRUE(slot->has_value());
    // Both sides are parsed, so spacing and the way a character is escaped make no difference.
    EXPECT_EQ(parse_json(**slot), parse_json(c.envelope));
  }
}

TEST_F(BridgeCoreTest, RepliesWithInvalidUtf8ReachThePageRepaired) {
  // The bytes ef bf bd are U+FFFD, the replacement character, standing in for the single byte e9.
  EXPECT_EQ(call("plugin:probe|invalid_utf8"), "ok:\"caf\xef\xbf\xbd\"");
}

TEST_F(BridgeCoreTest, ChannelMessagesArriveInOrderAndLargeOnesAreFetchedOnce) {
  auto* window = m_app.headless_window("main");
  // The number after the prefix is the page's callback id, and it comes back as "id" in each
  // message.
  EXPECT_EQ(call("plugin:probe|stream", {{"onEvent", "__CHANNEL__:9"}}), "ok:null");
  m_app.pump();
  std::vector<Json> messages;
  for (auto& text : window->page_messages) messages.push_back(*parse_json(text));
  ASSERT_EQ(messages.size(), 5u);
  for (std::uint32_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["type"], "channel");
    EXPECT_EQ(messages[i]["id"], 9);
    EXPECT_EQ(messages[i]["index"], i);
  }
  EXPECT_EQ(messages[2]["payload"], Json({{"n", 2}}));
  // In place of the payload the large message carries a "fetch" mark, and the page then asks for
  // the data by channel id and index. The size check below confirms that the text itself was not
  // sent along.
  EXPECT_FALSE(messages[3].contains("payload"));
  EXPECT_EQ(messages[3]["fetch"], true);
  EXPECT_LT(window->page_messages[3].size(), 1024u);

  const std::string fetch(kFetchChannelDataCommand);
  // The order of these three calls matters. The refused request from the other window must leave
  // the data in place, the owner's fetch then takes it, and a repeat finds nothing.
  EXPECT_EQ(call(fetch, {{"id", 9}, {"index", 3}}, "other"), "error:no such channel data");
  EXPECT_EQ(call(fetch, {{"id", 9}, {"index", 3}}),
            "ok:" + Json(std::string(70 * 1024, 'x')).dump());
  EXPECT_EQ(call(fetch, {{"id", 9}, {"index", 3}}), "error:no such channel data");

  // The bad values are a number without the prefix, a prefix without a number, a number followed
  // by a letter, and a JSON number where a text is expected.
  for (const Json& bad : {Json{{"onEvent", "9"}}, Json{{"onEvent", "__CHANNEL__:"}},
                          Json{{"onEvent", "__CHANNEL__:9x"}}, Json{{"onEvent", 9}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(call("plugin:probe|stream", bad), "error:invalid channel value for key onEvent");
  }
  EXPECT_EQ(call("plugin:probe|stream"),
            "error:command plugin:probe|stream missing required key onEvent");
}

// A reload gives the window a new document whose bridge numbers its callbacks afresh: nothing
// the old page registered or was sent may reach the new one.
TEST_F(BridgeCoreTest, PageListenersAndChannelsEndWithTheirDocument) {
  g_held_channels.clear();
  auto* main = m_app.headless_window("main");
  auto* other = m_app.headless_window("other");
  // A successful reply is "ok:" and the new listener's id, which is compared further down with the
  // "id" of the delivered events.
  auto listen = [&](const std::string& label, const std::string& event, int handler) {
    return call("plugin:event|listen",
                {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}}, label);
  };
  auto events = [](HeadlessWindow* window, const std::string& event) {
    std::vector<Json> out;
    for (auto& text : window->page_messages) {
      auto m = parse_json(text);
      if (m && (*m)["type"] == "event" && (*m)["event"] == event) out.push_back(*m);
    }
    return out;
  };
  // Events are sent from "other", whose page stays loaded throughout, so reloading "main" does not
  // affect the sender.
  auto emit = [&](const std::string& event) {
    EXPECT_EQ(call("plugin:event|emit", {{"event", event}, {"payload", 1}}, "other"), "ok:null");
    m_app.pump();
  };
  ASSERT_TRUE(listen("main", "old-event", 3).starts_with("ok:"));
  ASSERT_TRUE(listen("other", "old-event", 3).starts_with("ok:"));
  ASSERT_EQ(call("plugin:probe|hold", {{"onEvent", "__CHANNEL__:5"}}), "ok:null");
  ASSERT_EQ(g_held_channels.size(), 1u);
  // This is the channel's first message, index 0. It is left unfetched so that data is pending
  // when the page is replaced.
  EXPECT_TRUE(g_held_channels[0].send(Json(std::string(70 * 1024, 'x'))));  // to be fetched
  m_app.pump();

  // The address is the same as before, so it is the new document, not a different URL, that must
  // end the old registrations.
  ASSERT_TRUE(m_app.page_navigate("main", m_app.config().client_base_url.href()));
  main->page_messages.clear();
  // The new page's first callback has the number of the old page's.
  const std::string new_listener = listen("main", "new-event", 3);
  ASSERT_TRUE(new_listener.starts_with("ok:"));

  emit("old-event");
  EXPECT_TRUE(events(main, "old-event").empty()) << "the old page's listener outlived it";
  // The old event still reaches this window, which also proves that the emit worked and that the
  // empty result for "main" means something.
  EXPECT_EQ(events(other, "old-event").size(), 1u) << "another window's page is not affected";
  emit("new-event");
  ASSERT_EQ(events(main, "new-event").size(), 1u);
  EXPECT_EQ(events(main, "new-event")[0]["handler"], 3);
  // Listener ids are never given out twice, across documents too.
  EXPECT_NE("ok:" + events(other, "old-event")[0]["id"].dump(), new_listener);
  EXPECT_EQ("ok:" + events(main, "new-event")[0]["id"].dump(), new_listener);

  // The old page's channel: nothing more is sent, its pending data is gone.
  EXPECT_EQ(g_held_channels[0].send(Json{{"n", 1}}).error_text(),
            "the page of the channel has been replaced");
  // Pumping first lets anything still queued arrive. The list was emptied after the navigation, so
  // a channel message found here could have come only from the old page's channel.
  m_app.pump();
  for (auto& text : main->page_messages) EXPECT_EQ(text.find("\"channel\""), std::string::npos);
  EXPECT_EQ(call(std::string(kFetchChannelDataCommand), {{"id", 5}, {"index", 0}}),
            "error:no such channel data");
  // A channel the new page opens works.
  ASSERT_EQ(call("plugin:probe|hold", {{"onEvent", "__CHANNEL__:5"}}), "ok:null");
  // The old channel is still at the front of the vector and the new one at the back. Both have the
  // number 5, so the bridge must tell them apart by document and not by number.
  EXPECT_TRUE(g_held_channels.back().send(Json{{"n", 2}}));

  // A page that listens again after every reload hears each event once.
  for (int reload = 1; reload <= 3; ++reload) {
    SCOPED_TRACE(reload);
    ASSERT_TRUE(m_app.page_navigate("main", m_app.config().client_base_url.href()));
    main->page_messages.clear();
    ASSERT_TRUE(listen("main", "new-event", 1).starts_with("ok:"));
    emit("new-event");
    // The list is emptied in each round, so this counts one emit. Had the listeners of earlier
    // documents survived, the first round would already show two.
    EXPECT_EQ(events(main, "new-event").size(), 1u);
  }
  // Lets go of the channels while the app still exists. The clear at the top of the test covers a
  // run that ended early at a failed ASSERT.
  g_held_channels.clear();
}

}  // namespace
}  // namespace palomire
