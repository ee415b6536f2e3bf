// The load-order resolver over 500 to 2,000 mods with dependencies (some missing, some in
// cycles, some refused in chains), incompatibilities and loadBefore/loadAfter rules.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "manage/mods/resolver.hpp"

namespace {

using namespace quol;

// The fixed seed gives repeated runs of one build the same mods for a given count, so their
// timings compare like with like.
std::vector<resolver::ResolverMod> make_mods(std::size_t count) {
  std::mt19937 rng(20250131);
  // Needs n of at least 1, since n - 1 would wrap around at 0.
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  // 7919 shares no factor with 100000, so ids stay distinct below 100,000 mods while their sort
  // order differs from creation order: index 1 gives mod.07919, index 13 gives mod.02947.
  auto id_of = [](std::size_t i) { return fmt::format("mod.{:05}", (i * 7919) % 100000); };
  const char* ranges[] = {"*", ">=1.0", "^1", "~1.2", "<3", "1.0.0 || >=2.0.0"};
  std::vector<resolver::ResolverMod> mods;
  mods.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    manifest::ModManifest m;
    m.id = id_of(i);
    m.name = m.id;
    m.version = fmt::format("{}.{}.0", 1 + below(2), below(5));
    m.normalized_version = m.version;
    // Every fiftieth mod asks for an API of at least 0.3, which the benchmark's 0.2.1 does not
    // meet.
    m.api_version = i % 50 == 0 ? ">=0.3" : "0.2";
    m.side = i % 40 == 0 ? Side::Client : Side::Both;
    // Mostly on earlier mods (a forest), now and then on a later one (cycles) or a missing one.
    for (std::size_t d = below(4); d > 0 && i > 0; --d) {
      std::string target = i % 97 == 0 ? fmt::format("missing.{}", i) : id_of(below(i));
      // Only the last dependency is redirected, one to five places ahead: index 26 gets one of 27
      // to 31.
      if (i % 13 == 0 && d == 1)
        target = id_of((i + 1 + below(5)) % count);
      if (target != m.id)
        m.dependencies.push_back({target, ranges[below(6)], below(5) == 0});
    }
    if (below(10) == 0)
      m.incompatible.push_back({id_of(below(count)), "<1.2"});
    if (below(4) == 0)
      m.load_after.push_back(id_of(below(count)));
    if (below(6) == 0)
      m.load_before.push_back(id_of(below(count)));
    // One id in both lists would ask for contradictory orders, so the before rule gives way.
    if (m.load_before.size() == 1 && !m.load_after.empty() && m.load_before[0] == m.load_after[0])
      m.load_before.clear();
    // Braced initializers run left to right, so the path reads m.id before m is moved from.
    mods.push_back({fmt::format("/library/quol/{}/1.0.0+abcd1234", m.id), std::move(m), std::nullopt});
  }
  return mods;
}

void BM_ResolveLoadOrder(benchmark::State& state) {
  // Built outside the timed loop, so only resolving is measured.
  const auto mods = make_mods(static_cast<std::size_t>(state.range(0)));
  resolver::ResolverEnv env;
  env.quol = "0.2.0-dev";
  env.api = "0.2.1";
  env.side = InstallSide::Server;
  std::size_t loading = 0;
  std::size_t refused = 0;
  for (auto _ : state) {
    auto result = resolver::resolve_load_order(mods, env);
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    // The input never changes between iterations, so the last counts stand for the whole run.
    loading = result->order.size();
    refused = result->outcomes.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["loading"] = static_cast<double>(loading);
  state.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_ResolveLoadOrder)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
