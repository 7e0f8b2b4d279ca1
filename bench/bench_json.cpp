// Reading JSON from outside (the depth scan, then the value built without copies or quadratic
// name lookups) against the library's own parse of the same text as the baseline, in the same
// run, e.g.:
//   bench_json --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "base/json.hpp"

namespace palomire {
namespace {

// The texts: 0, a chat page's payload of 10,000 messages (brackets inside strings too); 1, one
// object of 40,000 members; 2, 255 nested objects, each with a member after the nested one, around
// an array of 100,000 numbers; 3, the arguments of a typical bridge call.
std::string payload(std::int64_t shape) {
  if (shape == 3) return R"({"event":"unread","payload":{"chat":"general","unread":3}})";
  if (shape == 1) {
    std::string text = "{";
    for (int i = 0; i < 40000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    return text + "}";
  }
  if (shape == 2) {
    std::string text;
    for (int i = 0; i < 255; ++i) text += R"({"d":)";
    text += "[1";
    for (int i = 1; i < 100000; ++i) text += ",1";
    text += "]";
    for (int i = 0; i < 255; ++i) text += R"(,"z":1})";
    return text;
  }
  Json list = Json::array();
  for (int i = 0; i < 10000; ++i)
    list.push_back({{"id", i},
                    {"author", {{"name", "Someone"}, {"roles", {"member", "[admin]"}}}},
                    {"text", "see you at noon {or later} [maybe]"},
                    {"reactions", Json::array({1, 2, 3})}});
  return Json{{"chat", "general"}, {"messages", list}}.dump();
}

void BM_BareParse(benchmark::State& state) {
  const std::string text = payload(state.range(0));
  for (auto _ : state) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_ReadJson(benchmark::State& state) {
  const std::string text = payload(state.range(0));
  for (auto _ : state) {
    auto value = parse_json(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_DepthScanOnly(benchmark::State& state) {
  const std::string text = payload(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(check_json_depth(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double max_of(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

#define PALOMIRE_JSON_BENCH(fn)          \
  BENCHMARK(fn)                          \
      ->ComputeStatistics("min", min_of) \
      ->ComputeStatistics("max", max_of) \
      ->Arg(0)                           \
      ->Arg(1)                           \
      ->Arg(2)                           \
      ->Arg(3)

PALOMIRE_JSON_BENCH(BM_BareParse);
PALOMIRE_JSON_BENCH(BM_ReadJson);
PALOMIRE_JSON_BENCH(BM_DepthScanOnly);

}  // namespace
}  // namespace palomire

BENCHMARK_MAIN();
