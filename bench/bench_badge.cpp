// The unread badge's cost: render_badge at the overlay and tray sizes, the font parse that every
// call with numerals pays, the tray composition (one picture, and every size the tray offers), the
// pure work of one badge application, and a whole apply_badge on the headless back-end. Baseline
// for ratios: a fixed float loop (BM_Baseline_FloatTaps).
//
//   bench_badge --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/run.hpp"
#include "app/tray/badge/apply_badge.hpp"
#include "app/tray/badge/font.hpp"
#include "app/tray/badge/render_badge.hpp"
#include "app/tray/badge/tray_badge.hpp"
#include "app/tray/base_tray_icon.hpp"
#include "base/png.hpp"
#include "shell/headless/headless_testing.hpp"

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

// Every size the tray offers (16 to 128 pixels, the 32-pixel picture among them), each with its
// own badge: what a count change costs now, beside the one picture above.
void BM_TrayPictures(benchmark::State& state) {
  const auto count = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tray_pictures(count, false));
}
BENCHMARK(BM_TrayPictures)->ArgName("count")->Arg(5)->Arg(42)->Arg(123)->Apply(with_range);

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

// The whole apply_badge on the headless back-end, the program started as `run` starts it (with
// its tray), in private XDG folders; the posted overlay is delivered before the next call.
void BM_ApplyBadge(benchmark::State& state) {
  char home_template[] = "/tmp/palomire-bench-XXXXXX";
  if (!mkdtemp(home_template)) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path home = home_template;
  for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                          "XDG_RUNTIME_DIR"}) {
    std::filesystem::create_directories(home / var);
    std::filesystem::permissions(home / var, std::filesystem::perms::owner_all);
    setenv(var, (home / var).c_str(), 1);
  }
  {
    Result<std::unique_ptr<App>> app = start_program({"palomire"});
    if (!app) {
      state.SkipWithError(app.error_text().c_str());
    } else {
      auto& headless = static_cast<HeadlessApp&>(**app);
      std::shared_ptr<Window> window = headless.windows().at(0);
      const auto count = static_cast<std::int32_t>(state.range(0));
      for (auto _ : state) {
        apply_badge(*window, count, false);
        headless.pump();
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}
BENCHMARK(BM_ApplyBadge)->ArgName("count")->Arg(5)->Arg(42)->Arg(123)->Apply(with_range);

}  // namespace
}  // namespace palomire

BENCHMARK_MAIN();
