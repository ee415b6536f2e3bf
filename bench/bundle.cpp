// `quolctl bundle create` against `zip -6 -X -r` of the same files, and `quolctl bundle verify`
// against `unzip -tq` of the bundle, on a generated staging folder of about 200 MB in 2,000 files.
// Each command runs as a child process; its wall time is the benchmark time and its peak
// resident memory is the "peak_rss_mb" counter. The ratios are printed at the end.
//
// QUOL_BENCH_MB and QUOL_BENCH_FILES change the size (defaults 200 and 2000).
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "command_bench.hpp"

namespace {

namespace fs = std::filesystem;

// Everything lives under `root`, so removing that one folder cleans up: `stage` is the input of
// both packers and `out` receives the bundles. `bundle` stays empty until main has made the first
// bundle.
struct Fixture {
  fs::path root;
  fs::path stage;
  fs::path out;
  fs::path bundle;
  std::string quolctl;
};

// Registered benchmarks are plain functions that get only a State, so they reach the fixture
// through this pointer. Main sets it, to its own local, before any benchmark runs.
Fixture* g_fixture = nullptr;
quol::bench::Results g_results;

using quol::bench::env_size;
using quol::bench::run;

// File data that compresses about as well as program files.
void write_generated(const fs::path& path, std::size_t size, std::mt19937_64& rng) {
  static const std::vector<std::string> words = {"Quol",
                                                 "runtime",
                                                 "plugin",
                                                 "hook",
                                                 "native",
                                                 "profile",
                                                 "Enshrouded",
                                                 "server",
                                                 "client",
                                                 "\x00\x00\x00\x00",
                                                 "\x48\x89\x5c\x24",
                                                 "\xe8\x00\x00\x00",
                                                 "mov",
                                                 "call",
                                                 "ret"};
  // The namespace is needed: unqualified, the name finds only the three-parameter function above.
  quol::bench::write_generated(path, size, rng, words);
}

Fixture make_fixture() {
  Fixture f;
  f.quolctl = std::getenv("QUOLCTL") ? std::getenv("QUOLCTL") : "quolctl";
  f.root = fs::temp_directory_path() / fmt::format("quol-bench-bundle-{}", ::getpid());
  f.stage = f.root / "stage";
  f.out = f.root / "out";
  // The shift turns MiB into bytes: 200 becomes 209,715,200.
  const std::size_t total = env_size("QUOL_BENCH_MB", 200) << 20;
  const std::size_t count = env_size("QUOL_BENCH_FILES", 2000);
  // The fixed seed gives the same file data on every run with the same sizes.
  std::mt19937_64 rng(42);
  const char* components[] = {"core", "plugins", "tools"};
  for (std::size_t i = 0; i < count; ++i) {
    const char* component = components[i % 3];
    // One file in ten is five times the mean, the others smaller, keeping the total.
    const std::size_t mean = total / count;
    // With the defaults the mean is 104,857 bytes, so 200 files get 524,285 and 1,800 get 58,253:
    // 209,712,400 bytes together, 2,800 under the total through integer division.
    const std::size_t size = i % 10 == 0 ? mean * 5 : mean * 5 / 9;
    // 37 and 3 share no factor, so given enough files each component gets all 37 folders.
    write_generated(f.stage / component / fmt::format("dir{:02}/file{:05}.bin", i % 37, i), size,
                    rng);
  }
  // The component names must match the folders filled above, and the "quol" version reappears in
  // the bundle's file name that main builds.
  std::ofstream(f.stage / "quol-runtime.json")
      << R"({"format":1,"quol":"0.2.0-bench","abi":1,"components":{)"
      << R"("core":{"sides":["server","client"]},"plugins":{"sides":["client"]},)"
      << R"("tools":{"sides":["server"],"default":false}}})";
  return f;
}

void measure(benchmark::State& state, const std::string& name,
             const std::function<std::vector<std::string>()>& argv, const fs::path& cwd,
             const std::function<void()>& before = {}) {
  // `argv` is called anew for each iteration; `before` runs with the timer paused.
  quol::bench::measure(state, g_results, name, argv, cwd, before);
}

void BM_BundleCreate(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  measure(
      state, "bundle create",
      [&] {
        return std::vector<std::string>{f.quolctl, "bundle",      "create",  f.stage.string(),
                                        "--git",   "0123abc",     "--epoch", "1700000001",
                                        "--out",   f.out.string()};
      },
      f.root);
}

void BM_Zip6(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  const fs::path zip = f.root / "zip6.zip";
  // zip would update an archive that already exists, so the old one goes before each run; on the
  // first there is none, and `fs::remove` just returns false. The archive lies outside `stage`, so
  // it never packs itself.
  measure(
      state, "zip -6",
      [&] { return std::vector<std::string>{"zip", "-6", "-X", "-r", "-q", zip.string(), "."}; },
      f.stage, [&] { fs::remove(zip); });
}

void BM_BundleVerify(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  // Reads the bundle main made before the benchmarks, as the unzip run does, so both check the
  // same file.
  measure(
      state, "bundle verify",
      [&] {
        return std::vector<std::string>{f.quolctl, "bundle", "verify", f.bundle.string()};
      },
      f.root);
}

void BM_UnzipTq(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  measure(
      state, "unzip -tq",
      [&] {
        return std::vector<std::string>{"unzip", "-tq", f.bundle.string()};
      },
      f.root);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture fixture = make_fixture();
  g_fixture = &fixture;
  // An untimed run, so that verify and unzip have a bundle even when a filter leaves out the
  // create benchmark. It throws if the command fails.
  run({fixture.quolctl, "bundle", "create", fixture.stage.string(), "--git", "0123abc", "--epoch",
       "1700000001", "--out", fixture.out.string()},
      fixture.root);
  // The name joins the manifest's version, the day of the epoch in UTC (1700000001 falls on
  // 2023-11-14) and the git id; changing any of these arguments means changing this path.
  fixture.bundle = fixture.out / "quol-runtime-0.2.0-bench+20231114.0123abc.zip";

  // Manual time makes the child's wall time count, as set by `record`, and the fixed iteration
  // count stops the library from choosing its own.
  benchmark::RegisterBenchmark("bundle_create", BM_BundleCreate)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("zip_6", BM_Zip6)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("bundle_verify", BM_BundleVerify)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("unzip_tq", BM_UnzipTq)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();

  // The keys are the names given to `measure` ("bundle create"), not the registered ones
  // ("bundle_create"). A benchmark that was filtered out has no entry, so its times, peaks and
  // ratios print as 0.
  auto ratio = [](const char* a, const char* b) { return g_results.ratio(a, b); };
  auto& best = g_results.best_seconds;
  auto& peak = g_results.peak_mb;
  fmt::print(
      "create / zip -6:     {:.2f}x (best {:.2f}s vs {:.2f}s; peak {:.0f} MB vs {:.0f} MB)\n",
      ratio("bundle create", "zip -6"), best["bundle create"], best["zip -6"],
      peak["bundle create"], peak["zip -6"]);
  fmt::print(
      "verify / unzip -tq:  {:.2f}x (best {:.2f}s vs {:.2f}s; peak {:.0f} MB vs {:.0f} MB)\n",
      ratio("bundle verify", "unzip -tq"), best["bundle verify"],
      best["unzip -tq"], peak["bundle verify"], peak["unzip -tq"]);
  // With an error code, a failed removal does not throw after the results are printed.
  std::error_code ec;
  fs::remove_all(fixture.root, ec);
  benchmark::Shutdown();
  return 0;
}
