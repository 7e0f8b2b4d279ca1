// The unread badge's cost: render_badge at the overlay and tray sizes, the font parse that every
// call with numerals pays, the tray composition, and the pure work of one badge application.
// Baseline for ratios: a fixed float loop (BM_Baseline_FloatTaps).
//
//   bench_badge --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "app/tray/badge/font.hpp"
#include "app/tray/badge/render_badge.hpp"
#include "app/tray/badge/tray_badge.hpp"
#include "app/tray/base_tray_icon.hpp"
#include "base/png.hpp"

namespace palomire {
namespace {

double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double max_of(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void with_range(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMicrosecond)
      ->ComputeStatistics("min", min_of)
      ->ComputeStatistics("max", max_of);
}

// A fixed float workload of the blur's kind (about 64 x 64 x 4 channels x 5 taps), independent of
// the code measured here: divide the figures below by it to compare runs on a busy machine.
void BM_Baseline_FloatTaps(benchmark::State& state) {
  std::vector<float> values(64 * 64 * 4 + 4);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 251);
  for (auto _ : state) {
    float total = 0.0f;
    for (std::size_t i = 0; i + 4 < values.size(); ++i) {
      total += 0.0152f * values[i] + 0.2188f * values[i + 1] + 0.5321f * values[i + 2] +
               0.2188f * values[i + 3] + 0.0152f * values[i + 4];
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_Baseline_FloatTaps)->Apply(with_range);

void BM_FontOpen(benchmark::State& state) {
  for (auto _ : state) {
    Result<Font> font = Font::open(badge_font_bytes());
    benchmark::DoNotOptimize(font);
  }
}
BENCHMARK(BM_FontOpen)->Apply(with_range);

void BM_RenderBadge(benchmark::State& state) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  const auto count = static_cast<std::int32_t>(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(render_badge(size, count, false));
}
BENCHMARK(BM_RenderBadge)
    ->ArgNames({"size", "count"})
    ->Args({48, 5})
    ->Args({48, 42})
    ->Args({48, 123})
    ->Args({19, 5})
    ->Args({19, 42})
    ->Args({19, 123})
    ->Apply(with_range);

void BM_ComposeTrayBadge(benchmark::State& state) {
  const Image& base = base_tray_icon();
  const auto count = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(compose_tray_badge(base, count, false));
}
BENCHMARK(BM_ComposeTrayBadge)->ArgName("count")->Arg(5)->Arg(42)->Arg(123)->Apply(with_range);

// What one application of a non-zero count computes, without the shell: the overlay badge
// rendered and decoded, and the tray picture composed.
void BM_ApplyBadgeWork(benchmark::State& state) {
  const Image& base = base_tray_icon();
  const auto count = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    Result<Image> overlay = decode_png(render_badge(48, count, false));
    benchmark::DoNotOptimize(overlay);
    benchmark::DoNotOptimize(compose_tray_badge(base, count, false));
  }
}
BENCHMARK(BM_ApplyBadgeWork)->ArgName("count")->Arg(5)->Arg(42)->Arg(123)->Apply(with_range);

}  // namespace
}  // namespace palomire

BENCHMARK_MAIN();
