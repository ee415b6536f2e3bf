// Placing Library mods into an empty emf/mods folder one by one, each as its own placement
// transaction (hash check of the item, digest, copy, check of the copy and a fresh digest of the
// item, the copy flushed, marker, digest map, place, receipt written), against, per mod,
// `sha256sum` of the item's files twice (the transaction reads the item afresh twice), `cp -a` of
// the item, `sync -f` (the copy flushed to the disk) and `sha256sum` of the copy. 200 mods of
// 5 MiB (50 files each: 10 of 400 KiB, 40 of 28 KiB) by default; the placements run in a child
// process, whose wall time is the benchmark time and whose peak resident memory is the
// "peak_rss_mb" counter, once for a tenth of the mods and once for all, so that memory that grows
// with the mods shows. It prints the ratio, both peaks, and the flushes
// the placements made with their share of the time.
//
// QUOL_BENCH_MODS changes the number of mods (default 200).
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "command_bench.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/placement/transaction.hpp"

namespace {

namespace stdfs = std::filesystem;
using quol::bench::env_size;

struct Mod {
  std::string id;
  stdfs::path item;
  std::string hash;
};

struct Fixture {
  stdfs::path root;
  stdfs::path data;
  stdfs::path game;
  std::vector<Mod> mods;
};

Fixture* g_fixture = nullptr;
quol::bench::Results g_results;

// What the child's placements flushed, by run.
std::map<std::string, quol::bench::Flushes> g_flushes;

const std::vector<std::string> kWords = {"emf ", "mod ", "texture ", "0x1F ", "shader ", "mesh "};

Fixture& fixture() {
  if (g_fixture)
    return *g_fixture;
  auto* f = new Fixture;
  f->root = stdfs::temp_directory_path() / fmt::format("quol-bench-placement-{}", ::getpid());
  f->data = f->root / "data";
  f->game = f->root / "game";
  std::mt19937_64 rng(42);
  const std::size_t count = env_size("QUOL_BENCH_MODS", 200);
  for (std::size_t m = 0; m < count; ++m) {
    Mod mod{fmt::format("mod-{:03}", m), {}, {}};
    mod.item = f->data / "library/emf" / mod.id / "1.0.0";
    for (int i = 0; i < 50; ++i) {
      const std::size_t size = i < 10 ? 400 << 10 : 28 << 10;
      quol::bench::write_generated(mod.item / fmt::format("part{}/file{:02}.pak", i % 4, i), size,
                                   rng, kWords);
    }
    mod.hash = quol::hash::folder_content_digest(mod.item).value();
    f->mods.push_back(std::move(mod));
  }
  g_fixture = f;
  return *f;
}

// Places the first `count` mods into a fresh emf/mods in a child process; keeps its flushes.
void place_mods(benchmark::State& state, std::size_t count) {
  Fixture& f = fixture();
  count = std::min(count, f.mods.size());
  const std::string name = fmt::format("quol {}", count);
  const stdfs::path report = f.root / "flushes";
  for (auto _ : state) {
    stdfs::remove_all(f.game);
    stdfs::create_directories(f.game / "emf/mods");
    const auto run = quol::bench::run_in_child([&] {
      namespace em = quol::engine_mods;
      const quol::bench::WorkStart start;
      quol::records::PlacementList receipts;
      for (std::size_t m = 0; m < count; ++m) {
        const Mod& mod = f.mods[m];
        em::PlaceRequest request;
        request.game = f.game;
        request.data = f.data;
        request.source = mod.item;
        request.target = f.game / "emf/mods" / mod.id;
        request.marker = {1, quol::ModKind::Emf, mod.id, "1.0.0", mod.hash};
        auto placed = em::place_mod_folder(request, receipts);
        if (!placed) {
          fmt::print(stderr, "{}: {}\n", mod.id, placed.error().message);
          return 1;
        }
      }
      quol::bench::write_flushes(report, start);
      return 0;
    });
    quol::bench::record(state, g_results, name, run);
    g_flushes[name] = quol::bench::read_flushes(report);
    state.counters["flushes"] = static_cast<double>(g_flushes[name].calls);
  }
}

void BM_PlaceTenth(benchmark::State& state) {
  place_mods(state, std::max<std::size_t>(1, fixture().mods.size() / 10));
}

void BM_PlaceAll(benchmark::State& state) { place_mods(state, fixture().mods.size()); }

// Per mod: sha256sum of the item twice, cp -a of it, sync -f, sha256sum of the copy.
void BM_Sha256sumAndCp(benchmark::State& state) {
  Fixture& f = fixture();
  const stdfs::path out = f.root / "copies";
  std::string script = "set -e\n";
  for (const Mod& mod : f.mods) {
    const std::string item = mod.item.string();
    const std::string copy = (out / mod.id).string();
    script += fmt::format(
        "find '{0}' -type f -print0 | xargs -0 sha256sum >/dev/null\n"
        "find '{0}' -type f -print0 | xargs -0 sha256sum >/dev/null\n"
        "cp -a '{0}' '{1}'\n"
        "sync -f '{1}'\n"
        "find '{1}' -type f -print0 | xargs -0 sha256sum >/dev/null\n",
        item, copy);
  }
  for (auto _ : state) {
    stdfs::remove_all(out);
    stdfs::create_directories(out);
    quol::bench::record(state, g_results, "tools", quol::bench::run({"/bin/sh", "-c", script}));
  }
  stdfs::remove_all(out);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  using Bench = void (*)(benchmark::State&);
  const std::pair<const char*, Bench> benches[] = {{"place_tenth", BM_PlaceTenth},
                                                   {"place_all", BM_PlaceAll},
                                                   {"sha256sum_cp", BM_Sha256sumAndCp}};
  for (const auto& [name, fn] : benches) {
    benchmark::RegisterBenchmark(name, fn)
        ->UseManualTime()
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_fixture) {
    const std::size_t all = g_fixture->mods.size();
    const std::string tenth = fmt::format("quol {}", std::max<std::size_t>(1, all / 10));
    const std::string every = fmt::format("quol {}", all);
    if (g_results.best_seconds.contains(every) && g_results.best_seconds.contains("tools")) {
      fmt::print("placement of {} mods / sha256sum x2 + cp -a + sync -f + sha256sum: {:.2f}x "
                 "(best {:.2f}s vs {:.2f}s)\n",
                 all, g_results.ratio(every, "tools"), g_results.best_seconds[every],
                 g_results.best_seconds["tools"]);
    }
    for (const std::string& name : {tenth, every}) {
      if (!g_flushes.contains(name))
        continue;
      quol::bench::print_flushes(name, g_results.peak_mb[name], g_flushes[name]);
    }
    stdfs::remove_all(g_fixture->root);
  }
  return 0;
}
