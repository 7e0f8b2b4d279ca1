// What the nesting limit costs: reading JSON from outside (the depth scan, then the parse) against
// the bare parse of the same text as the baseline, in the same run, e.g.:
//   bench_json --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "base/json.hpp"

namespace palomire {
namespace {

// A chat-sized page payload: `range` messages of a few members each, strings with brackets.
std::string payload(std::int64_t messages) {
  Json list = Json::array();
  for (std::int64_t i = 0; i < messages; ++i)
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
      ->Arg(10)                          \
      ->Arg(10000)

PALOMIRE_JSON_BENCH(BM_BareParse);
PALOMIRE_JSON_BENCH(BM_ReadJson);
PALOMIRE_JSON_BENCH(BM_DepthScanOnly);

}  // namespace
}  // namespace palomire

BENCHMARK_MAIN();
