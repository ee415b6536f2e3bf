// `quolctl bundle install` and `quolctl bundle uninstall` of a runtime bundle of about 200 MB in
// 2,000 files against `unzip -q` of the bundle followed by `cp -a` of its files into a game
// folder. Each command runs as a child process in a private data folder and Steam root; its wall
// time is the benchmark time and its peak resident memory the "peak_rss_mb" counter. The ratios
// are printed at the end. An upgrade is timed too: the same bundle installed over an older one
// that also held one large file, which the upgrade retires; its peak memory stays near the first
// install's when nothing reads that file whole.
//
// QUOLCTL names the binary (default: quolctl on PATH); QUOL_BENCH_MB and QUOL_BENCH_FILES change
// the size (defaults 200 and 2000), QUOL_BENCH_RETIRE_MB the retired file's (default 400).
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "command_bench.hpp"
#include "support/pe_build.hpp"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path root;
  fs::path bundle;
  fs::path older;  // the older bundle: the same files and one large file more
  fs::path game;
  std::string quolctl;
};

Fixture* g_fixture = nullptr;
quol::bench::Results g_results;

using quol::bench::env_size;
using quol::bench::run;

// Words of file data that compresses about as well as program files.
const std::vector<std::string> kWords = {"Quol",   "runtime", "plugin",
                                         "hook",   "native",  "profile",
                                         "\x48\x89\x5c\x24", "call", "ret"};

// File data that compresses about as well as program files.
void write_generated(const fs::path& path, std::size_t size, std::mt19937_64& rng) {
  quol::bench::write_generated(path, size, rng, kWords);
}

// A client game folder holding only the game's executable, and an empty data folder.
void fresh_game(const Fixture& f) {
  fs::remove_all(f.game);
  fs::remove_all(f.root / "data");
  fs::create_directories(f.game);
  std::ofstream(f.game / "enshrouded.exe") << "the game";
}

Fixture make_fixture() {
  Fixture f;
  f.quolctl = std::getenv("QUOLCTL") ? std::getenv("QUOLCTL") : "quolctl";
  f.root = fs::temp_directory_path() / fmt::format("quol-bench-install-{}", ::getpid());
  f.game = f.root / "game";
  const fs::path stage = f.root / "stage";
  const std::size_t total = env_size("QUOL_BENCH_MB", 200) << 20;
  const std::size_t count = env_size("QUOL_BENCH_FILES", 2000);
  std::mt19937_64 rng(42);
  for (std::size_t i = 0; i < count; ++i) {
    // One file in ten is five times the mean, the others smaller, keeping the total.
    const std::size_t mean = total / count;
    const std::size_t size = i % 10 == 0 ? mean * 5 : mean * 5 / 9;
    write_generated(stage / "core" / fmt::format("quol/dir{:02}/file{:05}.bin", i % 37, i), size,
                    rng);
  }
  const auto proxy = quol::test::build_pe(
      {.exports = {"QuolProxyInfo"}, .payload = "QuolProxy/3 bench"});
  std::ofstream(stage / "core" / "dinput8.dll", std::ios::binary) << proxy.bytes;
  std::ofstream(stage / "quol-runtime.json")
      << R"({"format":1,"quol":"0.2.0-bench","abi":1,"components":{)"
      << R"("core":{"sides":["server","client"]}}})";
  const fs::path out = f.root / "out";
  run({f.quolctl, "bundle", "create", stage.string(), "--git", "0123abc", "--epoch", "1700000001",
       "--out", out.string()});
  f.bundle = out / "quol-runtime-0.2.0-bench+20231114.0123abc.zip";

  // Written a piece at a time: memory this process once held would count in the peak of every
  // command it starts (a spawned child shares its memory until it runs the program).
  quol::bench::write_generated_in_pieces(stage / "core" / "quol/retired.bin",
                                         env_size("QUOL_BENCH_RETIRE_MB", 400) << 20, rng, kWords);
  std::ofstream(stage / "quol-runtime.json")
      << R"({"format":1,"quol":"0.1.0-bench","abi":1,"components":{)"
      << R"("core":{"sides":["server","client"]}}})";
  const fs::path older = f.root / "older";
  run({f.quolctl, "bundle", "create", stage.string(), "--git", "0123abc", "--epoch", "1700000001",
       "--out", older.string()});
  f.older = older / "quol-runtime-0.1.0-bench+20231114.0123abc.zip";
  fs::remove_all(stage);
  return f;
}

void measure(benchmark::State& state, const std::string& name,
             const std::vector<std::string>& argv, const std::function<void()>& before) {
  quol::bench::measure(state, g_results, name, [&] { return argv; }, {}, before);
}

void BM_BundleInstall(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  measure(state, "install",
          {f.quolctl, "bundle", "install", f.bundle.string(), "--dir", f.game.string()},
          [&] { fresh_game(f); });
}

void BM_BundleUninstall(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  measure(state, "uninstall", {f.quolctl, "bundle", "uninstall", "--dir", f.game.string()}, [&] {
    fresh_game(f);
    run({f.quolctl, "bundle", "install", f.bundle.string(), "--dir", f.game.string()});
  });
}

void BM_BundleUpgrade(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  measure(state, "upgrade",
          {f.quolctl, "bundle", "install", f.bundle.string(), "--dir", f.game.string()}, [&] {
            fresh_game(f);
            run({f.quolctl, "bundle", "install", f.older.string(), "--dir", f.game.string()});
          });
}

void BM_UnzipAndCopy(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  const fs::path unpacked = f.root / "unzipped";
  const std::string script =
      fmt::format("unzip -q '{}' -d '{}' && cp -a '{}/.' '{}'", f.bundle.string(),
                  unpacked.string(), unpacked.string(), f.game.string());
  measure(state, "unzip + cp -a", {"/bin/sh", "-c", script}, [&] {
    fresh_game(f);
    fs::remove_all(unpacked);
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture fixture = make_fixture();
  g_fixture = &fixture;
  // The commands see a private data folder, no Steam libraries and a private home.
  ::setenv("QUOL_DATA_DIR", (fixture.root / "data").c_str(), 1);
  ::setenv("QUOL_STEAM_ROOTS", (fixture.root / "steam").c_str(), 1);
  ::setenv("HOME", (fixture.root / "home").c_str(), 1);

  using Bench = void (*)(benchmark::State&);
  const std::pair<const char*, Bench> benches[] = {{"bundle_install", BM_BundleInstall},
                                                   {"bundle_uninstall", BM_BundleUninstall},
                                                   {"bundle_upgrade", BM_BundleUpgrade},
                                                   {"unzip_cp", BM_UnzipAndCopy}};
  for (const auto& [name, fn] : benches) {
    benchmark::RegisterBenchmark(name, fn)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();

  auto line = [](const char* label, const char* a) {
    auto& best = g_results.best_seconds;
    auto& peak = g_results.peak_mb;
    fmt::print("{} / unzip + cp -a: {:.2f}x (best {:.2f}s vs {:.2f}s; peak {:.0f} MB vs {:.0f} MB)\n",
               label, g_results.ratio(a, "unzip + cp -a"), best[a], best["unzip + cp -a"],
               peak[a], peak["unzip + cp -a"]);
  };
  line("install  ", "install");
  line("uninstall", "uninstall");
  line("upgrade  ", "upgrade");
  std::error_code ec;
  fs::remove_all(fixture.root, ec);
  benchmark::Shutdown();
  return 0;
}
