// Requests per second through the command bridge on the headless back-end: message parsing, the
// invoke-key check, the access check, argument decoding and dispatch, with the reply envelope.
// The refused call is the baseline (everything up to the access check); compare the others with
// it in the same run, e.g.:
//   bench_bridge --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "app/client_window.hpp"
#include "app/run.hpp"
#include "shell/bridge.hpp"
#include "shell/headless/headless_testing.hpp"

namespace palomire {
namespace {

// One program for the whole run, started as `run` starts it, in private XDG folders.
struct Program {
  std::filesystem::path home;
  std::unique_ptr<App> app;
  std::string label;
  std::string second_label;

  Program() {
    char tmpl[] = "/tmp/palomire-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    home = tmpl;
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                            "XDG_RUNTIME_DIR"}) {
      auto dir = home / var;
      std::filesystem::create_directories(dir);
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
      setenv(var, dir.c_str(), 1);
    }
    auto started = start_program({"palomire"});
    if (!started) {
      std::fprintf(stderr, "bench_bridge: start-up failed: %s\n", started.error_text().c_str());
      std::abort();
    }
    app = std::move(*started);
    label = app->windows().at(0)->label();
    auto second = create_client_window(*app, "");
    if (!second) std::abort();
    second_label = (*second)->label();
  }
  ~Program() {
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  HeadlessApp& headless() { return static_cast<HeadlessApp&>(*app); }

  std::string message(const std::string& command, const Json& args) {
    Json m = Json::object();
    m["cmd"] = command;
    m["key"] = app->invoke_key();
    m["args"] = args;
    return m.dump();
  }
};

Program& program() {
  static Program p;
  return p;
}

// Sends the same page message over and over, each answered before the next is sent.
void send_repeatedly(benchmark::State& state, const std::string& text, bool expect_ok) {
  Program& p = program();
  HeadlessApp& app = p.headless();
  auto* first = app.headless_window(p.label);
  auto* second = app.headless_window(p.second_label);
  for (auto _ : state) {
    auto reply = app.page_send(p.label, client_base_url(), text);
    if (!reply->has_value()) app.pump_until([&] { return reply->has_value(); });
    app.pump();  // posted window work (the overlay icon) runs within the request's cost
    if (!reply->has_value() ||
        (reply->value().find("\"ok\":true") != std::string::npos) != expect_ok) {
      state.SkipWithError("unexpected reply");
      break;
    }
    benchmark::DoNotOptimize(reply->value().data());
    // Event deliveries pile up in the headless pages; keep them from growing without bound.
    if (first->page_messages.size() > 1024) first->page_messages.clear();
    if (second->page_messages.size() > 1024) second->page_messages.clear();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RefusedByAccessCheck(benchmark::State& state) {
  Program& p = program();
  send_repeatedly(state, p.message("plugin:window|set_title", {{"title", "x"}}), false);
}

// amount 0: the badge step only removes the overlay and restores the plain tray picture.
void BM_SetNotificationsCountZero(benchmark::State& state) {
  Program& p = program();
  send_repeatedly(state, p.message("set_notifications_count", {{"amount", 0}, {"isMuted", false}}),
                  true);
}

// amount 5: the badge step draws both badges and composites the tray picture.
void BM_SetNotificationsCountFive(benchmark::State& state) {
  Program& p = program();
  send_repeatedly(state, p.message("set_notifications_count", {{"amount", 5}, {"isMuted", false}}),
                  true);
}

// Rejected while decoding (`amount` written as a float): the dispatch path without a handler.
void BM_SetNotificationsCountRejected(benchmark::State& state) {
  Program& p = program();
  send_repeatedly(
      state, p.message("set_notifications_count", {{"amount", 3.0}, {"isMuted", false}}), false);
}

// plugin:event|emit with `range(0)` page listeners of the event in each of the two windows.
void BM_EventEmit(benchmark::State& state) {
  Program& p = program();
  HeadlessApp& app = p.headless();
  const std::string event = "bench-" + std::to_string(state.range(0));
  static std::set<std::string> registered;
  if (registered.insert(event).second) {
    for (const auto& label : {p.label, p.second_label}) {
      for (int i = 0; i < state.range(0); ++i) {
        (void)app.page_invoke(label, client_base_url(), "plugin:event|listen",
                              {{"event", event}, {"handler", i + 1}});
      }
    }
  }
  Json payload = {{"chat", "general"}, {"unread", 3}, {"preview", "see you at noon"}};
  send_repeatedly(state, p.message("plugin:event|emit", {{"event", event}, {"payload", payload}}),
                  true);
}

// Reading one request before anything of it runs. Arg 0: the bridge script's own shape, number
// first, as both engines' transports send it (read where it lies, the arguments parsed alone);
// arg 1 (the baseline): the same request with its members in another order, which is stepped
// through and then parsed whole, as every Windows request was before the number moved into the
// script's shape.
void BM_ReadRequest(benchmark::State& state) {
  const std::string key = program().app->invoke_key();
  const std::string args = R"({"amount":5,"isMuted":false})";
  const std::string text = state.range(0) == 0
                               ? R"({"id":1408221907,"cmd":"set_notifications_count","key":")" +
                                     key + R"(","args":)" + args + "}"
                               : R"({"args":)" + args +
                                     R"(,"cmd":"set_notifications_count","id":1408221907,"key":")" +
                                     key + R"("})";
  for (auto _ : state) {
    PageRequest request = read_page_request(text, key);
    if (request.status != PageRequest::Status::Admitted || request.id != 1408221907u) {
      state.SkipWithError("not admitted");
      break;
    }
    benchmark::DoNotOptimize(request.args);
  }
  state.SetItemsProcessed(state.iterations());
}

double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double max_of(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

#define PALOMIRE_BRIDGE_BENCH(fn) \
  BENCHMARK(fn)->ComputeStatistics("min", min_of)->ComputeStatistics("max", max_of)

PALOMIRE_BRIDGE_BENCH(BM_RefusedByAccessCheck);
PALOMIRE_BRIDGE_BENCH(BM_SetNotificationsCountRejected);
PALOMIRE_BRIDGE_BENCH(BM_SetNotificationsCountZero);
PALOMIRE_BRIDGE_BENCH(BM_SetNotificationsCountFive);
PALOMIRE_BRIDGE_BENCH(BM_EventEmit)->Arg(0)->Arg(1)->Arg(8);
PALOMIRE_BRIDGE_BENCH(BM_ReadRequest)->Arg(1)->Arg(0);

}  // namespace
}  // namespace palomire

BENCHMARK_MAIN();
