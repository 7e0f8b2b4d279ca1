// The whole program on the Win32 back-end, in this process: real windows, the real notification
// area icon and taskbar list of the Wine desktop, the real web view binding on the test runtime,
// whose page plays what the web client does.
#include <shellscalingapi.h>
#include <shobjidl.h>

#include <regex>

#include "app/client_window.hpp"
#include "app/tray/badge/render_badge.hpp"
#include "app/tray/badge/tray_badge.hpp"
#include "app/tray/base_tray_icon.hpp"
#include "base/icon_win32.hpp"
#include "base/log.hpp"
#include "base/png.hpp"
#include "config/config.hpp"
#include "win32_test_support.hpp"

namespace palomire::win32_testing {
namespace {

// A failure is recorded but does not end the test, as a helper that returns a value cannot use
// ASSERT. The empty image it then returns differs from any real picture, so the caller's
// comparison fails too.
Image pixels_of(HICON icon) {
  auto image = image_from_icon(icon);
  EXPECT_TRUE(image.has_value()) << (image ? "" : image.error_text());
  return image ? *image : Image{};
}

// The same contract as pixels_of, for PNG bytes: a picture that cannot be decoded is reported here
// and becomes an empty image.
Image decoded(const std::vector<std::uint8_t>& png) {
  auto image = decode_png(png);
  EXPECT_TRUE(image.has_value());
  return image ? *image : Image{};
}

using ProgramOnWin32 = ProgramTest;

TEST_F(ProgramOnWin32, FirstWindowHasTheClientWindowPropertiesInLogicalPixels) {
  start();
  // Per-monitor DPI awareness (the manifest's, and set at run time where it is missing).
  PROCESS_DPI_AWARENESS awareness = PROCESS_DPI_UNAWARE;
  // A null process handle means the calling process.
  ASSERT_EQ(::GetProcessDpiAwareness(nullptr, &awareness), S_OK);
  EXPECT_EQ(awareness, PROCESS_PER_MONITOR_DPI_AWARE);
  ASSERT_EQ(m_app->windows().size(), 1u);
  Win32Window& window = first_window();
  HWND hwnd = window.hwnd();
  EXPECT_TRUE(::IsWindowVisible(hwnd));
  EXPECT_EQ(*window.title(), "Palomire");
  const double scale = *window.scale_factor();
  // run_wine.sh sets the desktop to 120 DPI, so that the logical sizes are seen to scale.
  if (const std::string dpi = env(L"PALOMIRE_TEST_DPI"); !dpi.empty()) {
    // Exact comparison is fine here: 120 / 96.0 is 1.25, which a double holds without rounding.
    EXPECT_EQ(scale, std::stoi(dpi) / 96.0);
  }
  // At a scale of 1.25 this is 1360 by 875 physical pixels.
  EXPECT_EQ(*window.inner_size(),
            (PhysicalSize{static_cast<std::uint32_t>(std::lround(1088 * scale)),
                          static_cast<std::uint32_t>(std::lround(700 * scale))}));
  // The minimum inner size holds when the window is made smaller than it.
  ::SetWindowPos(hwnd, nullptr, 0, 0, 50, 50, SWP_NOMOVE | SWP_NOZORDER);
  // The 50 by 50 asked for is an outer size, far below the limit. At a scale of 1.25 the client
  // area has to stay at 450 by 250 or more.
  const PhysicalSize small = *window.inner_size();
  EXPECT_GE(small.width, static_cast<std::uint32_t>(std::lround(360 * scale)));
  EXPECT_GE(small.height, static_cast<std::uint32_t>(std::lround(200 * scale)));
  EXPECT_TRUE(::GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_THICKFRAME);  // resizable

  // The default window icon, loaded from resource 32512 of this executable, is the window's.
  ASSERT_TRUE(m_app->config().default_window_icon.has_value());
  ASSERT_NE(window.window_icon(), nullptr);
  EXPECT_EQ(pixels_of(window.window_icon()), *m_app->config().default_window_icon);
  // Asked from the window itself as well, since the taskbar and the task switcher get the icon
  // through this message and not from the Window object.
  EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0)),
            window.window_icon());
}

TEST_F(ProgramOnWin32, WebViewGetsScriptsDataFolderArgumentsAndTheNavigationRule) {
  start();
  FakePage& view = page();
  EXPECT_EQ(view.url(), client_base_url());
  EXPECT_EQ(first_window().web_view()->current_url(), client_base_url());
  EXPECT_EQ(view.documents_started(), 1);
  // Guards the back() below, which is undefined on an empty vector.
  ASSERT_FALSE(view.document_scripts().empty());
  EXPECT_EQ(view.invoke_key(), m_app->invoke_key());
  EXPECT_NE(view.document_scripts().back().find("2.12.2"), std::string::npos);
  EXPECT_EQ(fs::path(view.data_folder()), path_of(env(L"LOCALAPPDATA")) / std::string(kIdentifier));
  EXPECT_EQ(view.browser_arguments(), L"--autoplay-policy=no-user-gesture-required");
  EXPECT_TRUE(view.web_messages_enabled());

  struct Case {
    std::string url;
    bool allowed;
  };
  // The last case replaces the five letters of https by http, so the host stays the same and the
  // scheme alone makes the difference. Only the address within the client's own origin passes.
  for (const Case& c : std::vector<Case>{{"https://elsewhere.example/", false},
                                         {"javascript:alert(1)", false},
                                         {client_base_url() + "#chat", true},
                                         {"http" + client_base_url().substr(5), false}}) {
    const std::string before = view.url();
    EXPECT_EQ(view.follow_link(c.url), c.allowed) << c.url;
    // A refused link must leave the page where it was, and the window's own idea of its URL has to
    // agree with the view's in both cases.
    EXPECT_EQ(view.url(), c.allowed ? c.url : before) << c.url;
    EXPECT_EQ(first_window().web_view()->current_url(), view.url()) << c.url;
  }
  // The program's own navigations pass the same rule, when the engine starts them.
  const int documents = view.documents_started();
  // navigate reports success even for a forbidden address, because the rule is applied when the
  // engine starts the navigation. The refusal shows only in the count of documents, which must not
  // have moved after the pump.
  ASSERT_TRUE(first_window().navigate("https://elsewhere.example/"));
  pump();
  EXPECT_EQ(view.documents_started(), documents);
  ASSERT_TRUE(first_window().navigate(client_base_url() + "#other"));
  // Navigation runs through the message loop, so the new document is waited for. Exactly one more
  // than before also shows that the refused navigation did not start late.
  ASSERT_TRUE(win32().pump_until([&] { return view.documents_started() == documents + 1; }));
  EXPECT_EQ(view.url(), client_base_url() + "#other");
}

// Until the engine has made a view, the window's calls wait; then they reach it in the order made.
TEST_F(ProgramOnWin32, CallsMadeBeforeTheViewExistsAreReplayedInOrder) {
  start();
  // The list already holds the calls made for the first window; only those from this index on
  // belong to the queued one.
  const std::size_t before = runtime_calls().size();
  WindowOptions options;
  options.label = "queued";
  options.url = client_base_url() + "#queued";
  options.init_scripts = {"window.first = 1;", "window.second = 2;"};
  auto window = m_app->create_window(options);
  ASSERT_TRUE(window.has_value()) << window.error_text();
  // Asked for before the controller exists: shown as the window's URL, posted after the load.
  EXPECT_EQ((*window)->url().value_or(""), client_base_url() + "#queued");
  ASSERT_TRUE(
      win32().win32_window("queued")->web_view()->post_message_json(R"({"type":"event","n":1})"));
  // No messages have been pumped since the window was created, so its view cannot be there yet.
  // This proves that the post above had to wait in a queue.
  EXPECT_EQ(fake_page_of(win32().win32_window("queued")->hwnd()), nullptr);

  FakePage* queued = wait_for_page(win32(), "queued");
  ASSERT_NE(queued, nullptr);
  // The shell's own scripts (the bridge first) come before the window's, in the order added.
  const auto scripts = queued->document_scripts();
  // The bridge and the two scripts of the window are the least there can be, and the indexing from
  // the end below relies on it.
  ASSERT_GE(scripts.size(), 3u);
  EXPECT_NE(scripts.front().find("__palomireBridge"), std::string::npos);
  // The line breaks around the text show that each script stands on lines of its own inside
  // whatever wraps it.
  EXPECT_NE(scripts.end()[-2].find("\nwindow.first = 1;\n"), std::string::npos);
  EXPECT_NE(scripts.end()[-1].find("\nwindow.second = 2;\n"), std::string::npos);
  EXPECT_EQ(queued->url(), client_base_url() + "#queued");
  EXPECT_EQ(received_by(*queued), (std::vector<Json>{Json{{"type", "event"}, {"n", 1}}}));
  std::vector<std::string> order;
  const auto calls = runtime_calls();
  // Only the three kinds of call whose order matters are kept, without the interface name:
  // ICoreWebView2::Navigate becomes Navigate.
  for (std::size_t i = before; i < calls.size(); ++i) {
    if (calls[i] == "ICoreWebView2::AddScriptToExecuteOnDocumentCreated" ||
        calls[i] == "ICoreWebView2::Navigate" || calls[i] == "ICoreWebView2::PostWebMessageAsJson")
      order.push_back(calls[i].substr(calls[i].find("::") + 2));
  }
  // All scripts have to be registered before Navigate, because a script added later would miss the
  // document being loaded. The message comes last, as a page that has not loaded has no listener
  // for it.
  std::vector<std::string> expected(scripts.size(), "AddScriptToExecuteOnDocumentCreated");
  expected.push_back("Navigate");
  expected.push_back("PostWebMessageAsJson");
  EXPECT_EQ(order, expected);
}

// The engine runs document-start scripts in every frame: the shell's act in the client's top
// frame only, so a frame of another origin (or an embedded client page) finds neither the key
// nor a transport.
TEST_F(ProgramOnWin32, TheKeyAndTheTransportStayInTheClientsTopFrame) {
  start();
  // The counterpart of the frames below: the top frame does get the key, so finding none there is
  // not simply a key that was never handed out.
  EXPECT_EQ(page().invoke_key(), m_app->invoke_key());
  const auto scripts = page().document_scripts();
  ASSERT_GE(scripts.size(), 4u);
  struct Case {
    std::string frame;
  };
  // Another origin, the client's host over http, a page of the client's own origin, and a blank
  // frame. The third shows that being embedded is enough to be left out, whatever the origin.
  for (const Case& c : std::vector<Case>{{"https://ads.example/banner.html"},
                                         {"http" + client_base_url().substr(5)},
                                         {client_base_url() + "embedded.html"},
                                         {"about:blank"}}) {
    const auto found = page().load_child_frame(c.frame);
    EXPECT_EQ(found.scripts_run, 0) << c.frame;
    EXPECT_EQ(found.invoke_key, "") << c.frame;
    EXPECT_FALSE(found.transport) << c.frame;
  }
  // What such a frame could post with a guessed key is answered by nothing.
  const std::size_t seen = page().received().size();
  page().post_from(
      "https://ads.example/banner.html",
      R"({"id":1,"cmd":"set_window_title","key":"00000000000000000000","args":{"title":"framed"}})");
  pump();
  // Not even an error reply goes out, so the number of messages received stays the same.
  EXPECT_EQ(page().received().size(), seen);
  EXPECT_NE(*first_window().title(), "framed");
}

TEST_F(ProgramOnWin32, TheViewFollowsTheWindowsClientAreaAndVisibility) {
  start();
  Win32Window& window = first_window();
  FakePage& view = page();
  // The view's bounds are relative to the client area, so they start at 0, 0 and the right and
  // bottom edges equal the new size in physical pixels, without scaling.
  ASSERT_TRUE(window.set_inner_size({700, 450}));
  const RECT bounds = view.bounds();
  EXPECT_EQ(bounds.left, 0);
  EXPECT_EQ(bounds.top, 0);
  EXPECT_EQ(bounds.right, 700);
  EXPECT_EQ(bounds.bottom, 450);

  struct Step {
    std::function<Result<void>()> action;
    bool visible;
    const char* name;
  };
  // The steps build on each other: each second one undoes the one before, so the order has to
  // stay.
  for (const Step& step : std::vector<Step>{
           {[&] { return window.minimize(); }, false, "minimize"},
           {[&] { return window.unminimize(); }, true, "unminimize"},
           {[&] { return window.hide(); }, false, "hide"},
           {[&] { return window.show(); }, true, "show"},
       }) {
    ASSERT_TRUE(step.action()) << step.name;
    // A change of window state reaches the view through window messages, which have to be handled
    // before the check.
    pump();
    EXPECT_EQ(view.visible(), step.visible) << step.name;
  }
}

TEST_F(ProgramOnWin32, MessagesFromAnotherOriginOrNotStringsAreNotCommands) {
  start();
  const std::string label = first_window().label();
  // The last argument is the address the message claims to come from. Here the refusal is a reply
  // with ok false, so the page's call ends instead of hanging.
  auto refused = page_invoke(win32(), label, "set_window_title", {{"title", "from elsewhere"}},
                             std::chrono::seconds(5), std::string("https://elsewhere.example/"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE((*refused)["ok"].get<bool>()) << refused->dump();
  EXPECT_NE(*first_window().title(), "from elsewhere");

  // The same request as an object rather than a text: the binding drops it unread.
  const std::size_t seen = page().received().size();
  // Command, key and arguments are those of a valid request, so the form of the message is the
  // only reason left for it to be ignored.
  Json request = {{"id", 77},
                  {"cmd", "set_window_title"},
                  {"key", page().invoke_key()},
                  {"args", {{"title", "as an object"}}}};
  page().post_object(request.dump());
  pump();
  EXPECT_EQ(page().received().size(), seen);
  EXPECT_NE(*first_window().title(), "as an object");
}

TEST_F(ProgramOnWin32, ClosingAWindowClosesItsViewAndNothingUnimplementedWasCalled) {
  start();
  // Closing has to be tried on a second window, because closing the last one only hides it and
  // keeps its view.
  auto second = create_client_window(*m_app, "");
  ASSERT_TRUE(second.has_value()) << second.error_text();
  const std::string label = (*second)->label();
  ASSERT_NE(wait_for_page(win32(), label), nullptr);
  // Taken before the close, as the lookup by label needs the window to exist.
  HWND hwnd = win32().win32_window(label)->hwnd();
  const std::size_t before = runtime_calls().size();
  ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
  // SendMessageW returns after the window has handled the close, so the view must be gone already,
  // without pumping.
  EXPECT_EQ(fake_page_of(hwnd), nullptr);
  const auto calls = runtime_calls();
  const std::vector<std::string> closing(calls.begin() + static_cast<std::ptrdiff_t>(before),
                                         calls.end());
  // Each event handler is taken off and the controller closed. Only the presence of these calls is
  // checked, not their order.
  for (const char* expected :
       {"ICoreWebView2::remove_NavigationStarting", "ICoreWebView2::remove_ContentLoading",
        "ICoreWebView2::remove_WebMessageReceived", "ICoreWebView2_4::remove_DownloadStarting",
        "ICoreWebView2Controller::Close"})
    EXPECT_NE(std::find(closing.begin(), closing.end(), expected), closing.end()) << expected;
  // This runs over the whole list and not just the closing part, so a call to something the test
  // runtime lacks is found wherever it was made.
  for (const auto& call : calls) EXPECT_FALSE(call.starts_with("unimplemented ")) << call;
}

TEST_F(ProgramOnWin32, PageCommandsTravelThroughTheWebMessageTransport) {
  start();
  const std::size_t seen = page().received().size();
  auto reply = invoke("set_window_title", {{"title", "Inbox (3)"}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE((*reply)["ok"].get<bool>()) << reply->dump();
  // The answer goes to the page as the bridge wrote it: its number and type lead, then the
  // envelope (nothing re-read and re-written on the way).
  ASSERT_GT(page().received().size(), seen);
  // The index is the count from before the call, so this is the first message that arrived after
  // it. The ASSERT above keeps the access in range.
  const std::string text = page().received()[seen];
  // With number 5 the text would be {"type":"reply","id":5,"ok":true,"value":null}. Comparing text
  // and not parsed JSON also pins the order of the keys.
  EXPECT_EQ(text,
            R"({"type":"reply","id":)" + (*reply)["id"].dump() + R"(,"ok":true,"value":null})");
  // Read back from Windows, which shows that the command reached the real title bar and not only
  // the Window object.
  wchar_t title[64];
  ::GetWindowTextW(first_window().hwnd(), title, 64);
  EXPECT_EQ(narrow(title), "Inbox (3)");

  // A command the page may not use is still answered, with ok false.
  auto refused = invoke("plugin:shell|execute", Json::object());
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE((*refused)["ok"].get<bool>());
}

// A download's end reaches the download-finished listeners of every client window.
TEST_F(ProgramOnWin32, DownloadsEndAsDownloadFinishedInEveryWindow) {
  start();
  auto second = create_client_window(*m_app, "");
  ASSERT_TRUE(second.has_value()) << second.error_text();
  std::vector<std::string> labels = {first_window().label(), (*second)->label()};
  // Both windows use handler number 7. Callback numbers belong to one page, so equal numbers in
  // different windows must not get in each other's way.
  for (const auto& label : labels) {
    auto listen = page_invoke(win32(), label, "plugin:event|listen",
                              {{"event", "download-finished"}, {"handler", 7}});
    ASSERT_TRUE(listen && (*listen)["ok"].get<bool>()) << label;
  }
  struct Case {
    std::string file;
    bool success;
  };
  for (const Case& c : std::vector<Case>{{"files/a.pdf", true}, {"files/broken.zip", false}}) {
    // The counts are taken before the download starts, one per window, so that messages from the
    // subscription or the previous case are not mistaken for the new event.
    std::vector<std::size_t> seen;
    for (const auto& label : labels)
      seen.push_back(wait_for_page(win32(), label)->received().size());
    const std::string url = client_base_url() + c.file;
    // Started in the second window; both hear of it.
    wait_for_page(win32(), labels[1])->download(url, c.success);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      FakePage* view = wait_for_page(win32(), labels[i]);
      // The event passes through the message loop, so each window is pumped for separately. Its
      // newest message is then the event.
      ASSERT_TRUE(win32().pump_until([&] { return view->received().size() > seen[i]; }))
          << c.file << " in " << labels[i];
      const Json event = *parse_json(view->received().back());
      EXPECT_EQ(event["type"], "event");
      EXPECT_EQ(event["event"], "download-finished");
      EXPECT_EQ(event["payload"], (Json{{"url", url}, {"success", c.success}})) << c.file;
    }
  }
}

// What a document registered ends with it: the bridge script numbers its callbacks from a random
// start in every document, so an event for the old document's number would reach nothing, or a
// callback of something else, in the new one.
TEST_F(ProgramOnWin32, ListenersEndWhenTheTopFrameLoadsANewDocument) {
  start();
  struct Case {
    const char* name;
    // Returns true once the new document has started. The third case has to pump for it, since the
    // program's navigation only begins in the message loop.
    std::function<bool()> new_document;
    std::uint64_t old_handler;
    std::uint64_t new_handler;
  };
  const std::vector<Case> cases = {
      {"reload", [&] { return page().reload(); }, 1'408'221'907, 96'512},
      {"link", [&] { return page().follow_link(client_base_url() + "settings/"); }, 96'513,
       2'000'000'001},
      {"the program's navigation",
       [&] {
         const int documents = page().documents_started();
         return first_window().navigate(client_base_url()).has_value() &&
                win32().pump_until([&] { return page().documents_started() > documents; });
       },
       2'000'000'002, 7'331},
  };
  // Each case registers one handler, replaces the document, registers another and emits once; one
  // event, for the second handler, must arrive. The handler left by the previous case is still
  // registered when the next begins, so it too has to end with the document: in the second case
  // neither 96512 nor 96513 may be called.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto listen =
        invoke("plugin:event|listen", {{"event", "page-life"}, {"handler", c.old_handler}});
    ASSERT_TRUE(listen && (*listen)["ok"].get<bool>());
    ASSERT_TRUE(c.new_document());
    listen = invoke("plugin:event|listen", {{"event", "page-life"}, {"handler", c.new_handler}});
    ASSERT_TRUE(listen && (*listen)["ok"].get<bool>());

    const std::size_t seen = page().received().size();
    auto emitted = invoke("plugin:event|emit", {{"event", "page-life"}, {"payload", c.name}});
    ASSERT_TRUE(emitted && (*emitted)["ok"].get<bool>());
    pump();
    std::vector<Json> events;
    const auto received = received_by(page());
    // The reply to the emit command is among the new messages as well, so only those of type event
    // are counted.
    for (std::size_t i = seen; i < received.size(); ++i)
      if (received[i].value("type", "") == "event") events.push_back(received[i]);
    ASSERT_EQ(events.size(), 1u) << "the old document's listener outlived it";
    EXPECT_EQ(events[0]["handler"], c.new_handler);
    EXPECT_EQ(events[0]["payload"], c.name);
  }
}

TEST_F(ProgramOnWin32, TrayPictureAndOverlayFollowTheUnreadCount) {
  start();
  ASSERT_TRUE(tray().added()) << "the Wine desktop's notification area did not take the icon";
  EXPECT_EQ(pixels_of(tray().icon()), base_tray_icon());
  const std::string label = first_window().label();
  // The first window got the badge for count 0 when it was made: no overlay.
  pump();
  // The null icon is the state for no badge. The steps below can then show that an overlay appears
  // because of the command.
  EXPECT_EQ(first_window().overlay_icon(), nullptr);

  struct Step {
    std::int32_t count;
    bool muted;
  };
  // A small count, a large muted one, a negative one and a small one again. The negative count
  // still has a badge; only 0 takes it away, as the end of the test shows.
  for (const Step& step : std::vector<Step>{{5, false}, {150, true}, {-1, false}, {7, false}}) {
    auto reply = page_invoke(win32(), label, "set_notifications_count",
                             {{"amount", step.count}, {"isMuted", step.muted}});
    ASSERT_TRUE(reply && (*reply)["ok"].get<bool>()) << step.count;
    pump();  // the overlay is posted, not awaited
    // The tray has a single picture, so the badge is composed onto the base icon. The taskbar
    // draws its overlay over the button itself and gets the bare badge, 48 pixels in size.
    EXPECT_EQ(pixels_of(tray().icon()),
              compose_tray_badge(base_tray_icon(), step.count, step.muted))
        << step.count;
    ASSERT_NE(first_window().overlay_icon(), nullptr) << step.count;
    EXPECT_EQ(pixels_of(first_window().overlay_icon()),
              decoded(render_badge(48, step.count, step.muted)))
        << step.count;
    // The result is an optional that stays empty until the taskbar has been called, so it is
    // checked before it is read.
    ASSERT_TRUE(first_window().last_overlay_result().has_value());
    EXPECT_EQ(*first_window().last_overlay_result(), S_OK);
  }

  auto reply =
      page_invoke(win32(), label, "set_notifications_count", {{"amount", 0}, {"isMuted", false}});
  ASSERT_TRUE(reply && (*reply)["ok"].get<bool>());
  pump();
  EXPECT_EQ(pixels_of(tray().icon()), base_tray_icon());
  EXPECT_EQ(first_window().overlay_icon(), nullptr);
  // Taking the overlay off is a call to the taskbar too, and has to succeed like the others.
  EXPECT_EQ(*first_window().last_overlay_result(), S_OK);
}

TEST_F(ProgramOnWin32, TrayComesBackWhenExplorerRestartsAndShowsNotifications) {
  start();
  ASSERT_TRUE(tray().added());
  const int before = tray().times_added();
  // What Explorer broadcasts once its notification area is new (and empty).
  ::SendMessageW(tray().hwnd(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  // The registered message has the same number in every process that asks for this name, so
  // sending it here reaches the handler just as Explorer's broadcast would. One more addition, not
  // two, is expected.
  EXPECT_EQ(tray().times_added(), before + 1);
  EXPECT_TRUE(tray().added());
  EXPECT_TRUE(tray().shown());

  NotificationRequest request;
  request.title = "Palomire";
  request.body = "2 new messages";
  auto shown = m_app->show_notification(request);
  EXPECT_TRUE(shown.has_value()) << (shown ? "" : shown.error_text());
}

TEST_F(ProgramOnWin32, LeftButtonUpOnTheTrayHidesAndBringsBackTheWindow) {
  start();
  HWND hwnd = first_window().hwnd();
  tray_mouse(WM_LBUTTONDOWN);  // the press alone does nothing
  EXPECT_TRUE(::IsWindowVisible(hwnd));
  tray_mouse(WM_LBUTTONUP);
  EXPECT_FALSE(::IsWindowVisible(hwnd));
  // Hidden, not destroyed: the same handle is shown again by the next click.
  EXPECT_TRUE(::IsWindow(hwnd));
  tray_mouse(WM_LBUTTONUP);
  EXPECT_TRUE(::IsWindowVisible(hwnd));
  EXPECT_FALSE(::IsIconic(hwnd));
}

TEST_F(ProgramOnWin32, TrayMenuOpensAndQuits) {
  start();
  HWND hwnd = first_window().hwnd();
  wchar_t text[64];
  // Exactly two items, as the positions 0 and 1 used below, here and in choose_menu_item, depend
  // on it.
  ASSERT_EQ(::GetMenuItemCount(tray().menu()), 2);
  ::GetMenuStringW(tray().menu(), 0, text, 64, MF_BYPOSITION);
  EXPECT_EQ(narrow(text), "Open Duderaze");
  ::GetMenuStringW(tray().menu(), 1, text, 64, MF_BYPOSITION);
  EXPECT_EQ(narrow(text), "Quit Duderaze");

  tray_mouse(WM_LBUTTONUP);  // hidden
  ASSERT_FALSE(::IsWindowVisible(hwnd));
  {
    // An open menu runs its own modal loop and blocks this thread inside tray_mouse. The choice
    // therefore comes from a second thread, which has to be started first.
    std::thread chooser = choose_menu_item(::GetCurrentProcessId(), 0);
    tray_mouse(WM_CONTEXTMENU);  // returns when the menu closed
    chooser.join();
  }
  EXPECT_TRUE(::IsWindowVisible(hwnd)) << "\"Open Duderaze\" brings the hidden window back";
  EXPECT_FALSE(win32().exit_requested());
  {
    // The scope ends with the join, because destroying a std::thread that is still joinable
    // terminates the process.
    std::thread chooser = choose_menu_item(::GetCurrentProcessId(), 1);
    tray_mouse(WM_CONTEXTMENU);
    chooser.join();
  }
  // Quit only asks for the exit; the loop is not running here, so the request and its code can be
  // read directly.
  EXPECT_TRUE(win32().exit_requested());
  EXPECT_EQ(win32().exit_code(), 0);
}

TEST_F(ProgramOnWin32, ClosingTheLastWindowHidesItAndAnotherOneCloses) {
  start();
  HWND first = first_window().hwnd();
  auto second = create_client_window(*m_app, "");
  ASSERT_TRUE(second.has_value()) << second.error_text();
  // The handle is fetched now because the window object goes away with the close, while IsWindow
  // can still be asked about the handle.
  HWND second_hwnd = win32().win32_window((*second)->label())->hwnd();
  ::SendMessageW(second_hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(::IsWindow(second_hwnd));
  EXPECT_EQ(m_app->windows().size(), 1u);
  ::SendMessageW(first, WM_CLOSE, 0, 0);
  EXPECT_TRUE(::IsWindow(first));
  EXPECT_FALSE(::IsWindowVisible(first));
  // The hidden window stays in the program's list, which is what lets the tray bring it back.
  EXPECT_EQ(m_app->windows().size(), 1u);
}

TEST_F(ProgramOnWin32, UserAttentionFlashesFourTimesUnlessTheWindowIsActive) {
  start();
  Win32Window& window = first_window();
  ::SetForegroundWindow(window.hwnd());
  pump();
  // Windows may refuse SetForegroundWindow, so the active case is checked only when the window
  // really came to the front.
  if (::GetForegroundWindow() == window.hwnd()) {
    ASSERT_TRUE(window.request_user_attention(AttentionKind::Informational));
    EXPECT_FALSE(window.last_flash().has_value()) << "the user looks at the window already";
  }
  // A minimized window cannot be the active one, so from here on the request has to flash.
  ASSERT_TRUE(window.minimize());
  ASSERT_TRUE(window.request_user_attention(AttentionKind::Informational));
  ASSERT_TRUE(window.last_flash().has_value());
  // The taskbar button alone flashes; with the caption as well, the flags would be FLASHW_ALL.
  EXPECT_EQ(window.last_flash()->dwFlags, static_cast<DWORD>(FLASHW_TRAY));
  EXPECT_EQ(window.last_flash()->uCount, 4u);
  EXPECT_EQ(window.last_flash()->hwnd, window.hwnd());
}

TEST_F(ProgramOnWin32, WindowOperationsAndMonitors) {
  start();
  Win32Window& window = first_window();
  auto monitors = m_app->monitors();
  ASSERT_TRUE(monitors.has_value());
  ASSERT_FALSE(monitors->empty());
  // SM_CXSCREEN and SM_CYSCREEN describe the primary monitor, so this also requires the primary
  // one to be listed first.
  EXPECT_EQ(monitors->front().size,
            (PhysicalSize{static_cast<std::uint32_t>(::GetSystemMetrics(SM_CXSCREEN)),
                          static_cast<std::uint32_t>(::GetSystemMetrics(SM_CYSCREEN))}));

  ASSERT_TRUE(window.set_outer_position({40, 30}));
  EXPECT_EQ(*window.outer_position(), (PhysicalPosition{40, 30}));
  ASSERT_TRUE(window.set_inner_size({800, 500}));
  EXPECT_EQ(*window.inner_size(), (PhysicalSize{800, 500}));

  ASSERT_TRUE(window.set_decorations(false));
  EXPECT_FALSE(*window.is_decorated());
  EXPECT_FALSE(::GetWindowLongPtrW(window.hwnd(), GWL_STYLE) & WS_CAPTION);
  // Removing the frame must not hand its space to the client area: the inner size stays and the
  // outer one shrinks.
  EXPECT_EQ(*window.inner_size(), (PhysicalSize{800, 500}));
  ASSERT_TRUE(window.set_decorations(true));
  EXPECT_TRUE(::GetWindowLongPtrW(window.hwnd(), GWL_STYLE) & WS_CAPTION);

  ASSERT_TRUE(window.set_fullscreen(true));
  EXPECT_TRUE(*window.is_fullscreen());
  // Full screen covers the monitor the window is on. The position 40, 30 set above puts it on the
  // primary one, whose size is the first in the list.
  EXPECT_EQ(*window.inner_size(), monitors->front().size);
  ASSERT_TRUE(window.set_fullscreen(false));
  // The size from before full screen comes back, so it has to be remembered when full screen
  // starts.
  EXPECT_EQ(*window.inner_size(), (PhysicalSize{800, 500}));

  // Each state is undone before the next is tried, so every check starts from a normal, visible
  // window.
  ASSERT_TRUE(window.maximize());
  EXPECT_TRUE(*window.is_maximized());
  ASSERT_TRUE(window.unmaximize());
  EXPECT_FALSE(*window.is_maximized());
  ASSERT_TRUE(window.minimize());
  EXPECT_TRUE(*window.is_minimized());
  ASSERT_TRUE(window.unminimize());
  EXPECT_FALSE(*window.is_minimized());
  ASSERT_TRUE(window.hide());
  EXPECT_FALSE(*window.is_visible());
  ASSERT_TRUE(window.show());
  EXPECT_TRUE(*window.is_visible());
}

// The end of the Windows session: the system may end the process as soon as WM_ENDSESSION
// returns, so the exit clean-up has run by then.
TEST_F(ProgramOnWin32, TheEndOfTheSessionSavesTheWindowStateBeforeTheMessageReturns) {
  start();
  Win32Window& window = first_window();
  ASSERT_TRUE(window.set_inner_size({900, 600}));
  pump();
  // TRUE agrees to the end of the session, which another program can still cancel. Nothing may be
  // saved on the question alone.
  EXPECT_EQ(::SendMessageW(window.hwnd(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_TRUE(read_file(window_state_file()).empty()) << "saved before the session ended";
  ::SendMessageW(window.hwnd(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  // Read without pumping first, since work left in the message queue might never run in a real
  // session end.
  const std::string text = read_file(window_state_file());
  auto state = parse_json(text);
  ASSERT_TRUE(state && state->contains("main")) << text;
  EXPECT_EQ((*state)["main"]["width"], 900);
  // The program then ends at once.
  EXPECT_EQ(m_app->run(), 0);
}

TEST_F(ProgramOnWin32, ExitWritesTheWindowStateAndTheLogInTheKnownFolders) {
  start();
  Win32Window& window = first_window();
  // These values are looked for again in the saved file below: physical pixels, with the position
  // that of the outer frame and the size that of the client area.
  ASSERT_TRUE(window.set_outer_position({64, 48}));
  ASSERT_TRUE(window.set_inner_size({900, 600}));
  pump();
  log_info("app_lib::tray", "a record from {}", "the Windows tests");
  // The exit is requested before run is entered, so run has only the exit work to do and returns
  // the code given here.
  m_app->exit(0);
  EXPECT_EQ(m_app->run(), 0);

  const std::string text = read_file(window_state_file());
  ASSERT_FALSE(text.empty()) << window_state_file().string();
  auto state = parse_json(text);
  ASSERT_TRUE(state.has_value());
  // Indented by two, no trailing newline: exactly what an ordered two-space dump writes.
  EXPECT_EQ(text, state->dump(2));
  // The main window's state is kept under "main" (its label is new every run).
  ASSERT_TRUE(state->contains("main")) << text;
  const Json& entry = (*state)["main"];
  // The keys are collected in the order they are stored, so a reordered or additional key fails
  // the comparison as well as a missing one.
  std::vector<std::string> keys;
  for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"width", "height", "x", "y", "prev_x", "prev_y",
                                            "maximized", "visible", "decorated", "fullscreen"}));
  EXPECT_EQ(entry["width"], 900);
  EXPECT_EQ(entry["height"], 600);
  EXPECT_EQ(entry["x"], 64);
  EXPECT_EQ(entry["y"], 48);
  EXPECT_EQ(entry["visible"], true);

  const std::string log = read_file(log_file());
  ASSERT_FALSE(log.empty()) << log_file().string();
  // Date, time, target and level, each in brackets, then one space and the text. The dot does not
  // match a carriage return, so lines ending in CR LF would fail.
  const std::regex line(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]+\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] .*)");
  std::istringstream lines(log);
  for (std::string l; std::getline(lines, l);) EXPECT_TRUE(std::regex_match(l, line)) << l;
  // The newline right after the text shows that the record ends there, with the braces replaced by
  // the argument.
  EXPECT_NE(log.find("[app_lib::tray][INFO] a record from the Windows tests\n"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace palomire::win32_testing
