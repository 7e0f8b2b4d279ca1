// Our URL parser beside ada (a well-known URL parser, read from the benchmark anchors folder at
// build time and never part of the program), on the same inputs in one process: first an
// agreement check (every input parsed by both: success and href equal, or the difference
// printed), then alternating timed rounds per corpus. Prints min / median / max of ns per input
// for each parser and of the per-round ratio ada time / our time (above 1: ours is faster).
//
// Corpora: the generated realistic corpus as a whole and split by where non-ASCII text stands
// (none, in the host, only after the host), and the WPT inputs.
// Run pinned to one core for steadier figures: taskset -c 2 bench/url_vs_ada [rounds [corpus]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ada.h"
#include "base/url.hpp"
#include "url_corpus.hpp"

namespace {

using palomire::Url;
using palomire::bench::Entry;

struct Input {
  std::string_view text;
  const Url* base;                      // ours
  const ada::url_aggregator* ada_base;  // ada's parse of the same base
};

struct NamedCorpus {
  const char* name;
  std::vector<Input> inputs;
};

// Where the first non-ASCII byte stands: none, inside the authority, or after it.
enum class NonAscii { kNone, kHost, kAfterHost };

// An IDN host is one with non-ASCII text or an ACE label ("xn--"), which both parsers must decode
// and check.
NonAscii classify(std::string_view input) {
  auto non_ascii = [](std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  };
  const size_t authority = input.find("://");
  if (authority != std::string_view::npos) {
    const size_t end = std::min(input.find_first_of("/?#", authority + 3), input.size());
    const std::string_view host = input.substr(authority + 3, end - authority - 3);
    if (non_ascii(host) || host.find("xn--") != std::string_view::npos) return NonAscii::kHost;
  }
  return non_ascii(input) ? NonAscii::kAfterHost : NonAscii::kNone;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One parse and serialisation, as a caller that wants the href does it. Not inlined, so that a
// profiler can tell the two parsers apart (valgrind --toggle-collect=*run_ada*).
[[gnu::noinline]] size_t run_ours(const std::vector<Input>& inputs) {
  size_t bytes = 0;
  for (const auto& in : inputs) {
    const auto url = Url::parse(in.text, in.base);
    if (url) bytes += url->href().size();
  }
  return bytes;
}

[[gnu::noinline]] size_t run_ada(const std::vector<Input>& inputs) {
  size_t bytes = 0;
  for (const auto& in : inputs) {
    const auto url = ada::parse<ada::url_aggregator>(in.text, in.ada_base);
    if (url) bytes += url->get_href().size();
  }
  return bytes;
}

template <typename F>
double time_ns_per_input(F&& run, const std::vector<Input>& inputs, size_t& sink) {
  const auto start = std::chrono::steady_clock::now();
  sink += run(inputs);
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() /
         static_cast<double>(inputs.size());
}

// Every input through both parsers; returns the number of disagreements, printing the first few.
size_t check_agreement(const NamedCorpus& corpus) {
  size_t differences = 0;
  for (const auto& in : corpus.inputs) {
    const auto ours = Url::parse(in.text, in.base);
    const auto theirs = ada::parse<ada::url_aggregator>(in.text, in.ada_base);
    const bool same = ours.has_value() == theirs.has_value() &&
                      (!ours || ours->href() == std::string_view(theirs->get_href()));
    if (same) continue;
    if (++differences <= 10) {
      std::printf("  differ on %s input \"%.*s\": ours %s, ada %s\n", corpus.name,
                  static_cast<int>(in.text.size()), in.text.data(),
                  ours ? ours->href().c_str() : "failure",
                  theirs ? std::string(theirs->get_href()).c_str() : "failure");
    }
  }
  return differences;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  // An optional second argument keeps only the corpora whose name contains it (for profiling).
  const std::string_view only = argc > 2 ? argv[2] : "";
  const auto& generated = palomire::bench::generated_corpus();
  const auto& wpt = palomire::bench::wpt_corpus();
  if (!wpt.error.empty()) std::printf("WPT corpus left out: %s\n", wpt.error.c_str());

  // ada's parses of the bases, kept alive for the whole run; ours are in the corpora.
  std::vector<std::pair<const Url*, ada::url_aggregator>> ada_bases;
  auto ada_base_of = [&ada_bases](const Url* base) -> const ada::url_aggregator* {
    if (base == nullptr) return nullptr;
    for (const auto& [ours, theirs] : ada_bases) {
      if (ours == base) return &theirs;
    }
    auto parsed = ada::parse<ada::url_aggregator>(base->href());
    if (!parsed) return nullptr;
    ada_bases.emplace_back(base, *parsed);
    return &ada_bases.back().second;
  };
  ada_bases.reserve(generated.bases.size() + wpt.bases.size());

  std::vector<NamedCorpus> corpora = {{"realistic, all", {}},
                                      {"realistic, ASCII only", {}},
                                      {"realistic, IDN hosts", {}},
                                      {"realistic, non-ASCII after the host", {}},
                                      {"WPT inputs", {}}};
  for (const Entry& e : generated.entries) {
    const Input in{e.input, e.base, ada_base_of(e.base)};
    corpora[0].inputs.push_back(in);
    corpora[1 + static_cast<int>(classify(e.input))].inputs.push_back(in);
  }
  for (const Entry& e : wpt.entries)
    corpora[4].inputs.push_back({e.input, e.base, ada_base_of(e.base)});

  size_t total_differences = 0;
  for (const auto& c : corpora) total_differences += check_agreement(c);
  std::printf("agreement: %zu difference(s) over %zu inputs\n", total_differences,
              corpora[0].inputs.size() + corpora[4].inputs.size());

  std::printf("%d alternating rounds; ns per input, min / median / max; ratio = ada / ours\n",
              rounds);
  std::printf("%-38s %7s  %-22s %-22s %s\n", "corpus", "inputs", "ours", "ada", "ratio");
  size_t sink = 0;
  for (const auto& c : corpora) {
    if (c.inputs.empty() || std::string_view(c.name).find(only) == std::string_view::npos) continue;
    std::vector<double> ours, theirs, ratios;
    // One untimed pass of each warms caches and ICU's data.
    sink += run_ours(c.inputs) + run_ada(c.inputs);
    for (int r = 0; r < rounds; ++r) {
      // Alternate which parser goes first, so neither always runs on a cache the other warmed.
      double a, b;
      if (r % 2 == 0) {
        a = time_ns_per_input(run_ours, c.inputs, sink);
        b = time_ns_per_input(run_ada, c.inputs, sink);
      } else {
        b = time_ns_per_input(run_ada, c.inputs, sink);
        a = time_ns_per_input(run_ours, c.inputs, sink);
      }
      ours.push_back(a);
      theirs.push_back(b);
      ratios.push_back(b / a);
    }
    auto triple = [](const std::vector<double>& v) {
      char text[64];
      std::snprintf(text, sizeof text, "%.0f / %.0f / %.0f", *std::min_element(v.begin(), v.end()),
                    median(v), *std::max_element(v.begin(), v.end()));
      return std::string(text);
    };
    char ratio[64];
    std::snprintf(ratio, sizeof ratio, "%.2f / %.2f / %.2f",
                  *std::min_element(ratios.begin(), ratios.end()), median(ratios),
                  *std::max_element(ratios.begin(), ratios.end()));
    std::printf("%-38s %7zu  %-22s %-22s %s\n", c.name, c.inputs.size(), triple(ours).c_str(),
                triple(theirs).c_str(), ratio);
  }
  std::printf("(checksum %zu)\n", sink);
  return total_differences == 0 ? 0 : 1;
}
