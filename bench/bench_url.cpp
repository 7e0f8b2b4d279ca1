// URL parser throughput: URLs parsed per second over (a) the inputs of the WPT urltestdata.json
// and (b) a generated corpus of 100,000 realistic URLs (web-client paths with queries and
// fragments, IDN hosts, IPv4 and IPv6 hosts, relative references, other schemes). A string copy
// of the same inputs runs beside them as the baseline, so that figures from a noisy machine can
// be read as a ratio. Run with --benchmark_repetitions=N for min / median / max.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/url.hpp"
#include "url_corpus.hpp"

namespace palomire {
namespace {

using bench::Corpus;
using bench::generated_corpus;
using bench::wpt_corpus;

void parse_all(benchmark::State& state, const Corpus& corpus) {
  // Returning here also keeps an empty corpus away from the division at the end.
  if (!corpus.error.empty()) {
    state.SkipWithError(corpus.error.c_str());
    return;
  }
  size_t parsed = 0;
  for (auto _ : state) {
    // Reset on every pass, so that after the loop it counts one pass and the share stays between 0
    // and 1.
    parsed = 0;
    for (const auto& entry : corpus.entries) {
      auto url = Url::parse(entry.input, entry.base);
      parsed += url.has_value();
      // Keeps the compiler from discarding a result that nothing else reads.
      benchmark::DoNotOptimize(url);
    }
  }
  // Items are URLs, not passes: 3 iterations over 100,000 entries count as 300,000, which gives
  // the rate per URL.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.entries.size()));
  state.counters["parsed_share"] =
      static_cast<double>(parsed) / static_cast<double>(corpus.entries.size());
}

// The baseline: copying each input into a string of its own, about the least a parser must do.
void copy_all(benchmark::State& state, const Corpus& corpus) {
  if (!corpus.error.empty()) {
    state.SkipWithError(corpus.error.c_str());
    return;
  }
  for (auto _ : state) {
    for (const auto& entry : corpus.entries) {
      // The copy dies within the loop body, so freeing its memory is timed along with allocating
      // it.
      std::string copy = entry.input;
      benchmark::DoNotOptimize(copy);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.entries.size()));
}

// Both helpers dereference the result, so they need at least one value.
double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double max_of(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// The corpus is an argument, so it is built before the timed loop starts.
void BM_UrlParseWptInputs(benchmark::State& state) { parse_all(state, wpt_corpus()); }
void BM_UrlParseGeneratedCorpus(benchmark::State& state) { parse_all(state, generated_corpus()); }
void BM_StringCopyWptInputs(benchmark::State& state) { copy_all(state, wpt_corpus()); }
void BM_StringCopyGeneratedCorpus(benchmark::State& state) { copy_all(state, generated_corpus()); }

// The calls chain on the pointer that BENCHMARK returns, so the macro must end without a semicolon
// of its own.
#define URL_BENCHMARK(name)              \
  BENCHMARK(name)                        \
      ->Unit(benchmark::kMillisecond)    \
      ->ComputeStatistics("min", min_of) \
      ->ComputeStatistics("max", max_of)

URL_BENCHMARK(BM_UrlParseWptInputs);
URL_BENCHMARK(BM_StringCopyWptInputs);
URL_BENCHMARK(BM_UrlParseGeneratedCorpus);
URL_BENCHMARK(BM_StringCopyGeneratedCorpus);

}  // namespace
}  // namespace palomire

// Defines main, so it has to stand outside the namespaces.
BENCHMARK_MAIN();
