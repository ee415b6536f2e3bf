// Importing a Quol mod folder with `quolctl library import` (routing and the import limits,
// folder classification, the copy within the limits, the digests of the copy and of the source,
// and storing with its own limits walk and digest check) against `cp -r` of the folder followed
// by `sha256sum` of every copied file. The folder holds about 500 MB in 5,000 files. Each side
// runs in a child process; its wall time is the benchmark time and its peak resident memory the
// "peak_rss_mb" counter. The ratio is printed at the end.
//
// QUOLCTL names the binary (scripts/bench sets it); QUOL_BENCH_MB and QUOL_BENCH_FILES change the
// size (defaults 500 and 5000).
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "command_bench.hpp"

namespace {

namespace stdfs = std::filesystem;
using quol::bench::env_size;

struct Fixture {
  stdfs::path root;
  stdfs::path folder;
};

Fixture* g_fixture = nullptr;
quol::bench::Results g_results;

// Words of a mod's files, for data that compresses about as well as theirs.
const std::vector<std::string> kWords = {"Quol ", "mod ",      "texture ",    "hook ",
                                         "0x1F ", "settings ", "Enshrouded ", "shader "};

Fixture& fixture() {
  if (g_fixture)
    return *g_fixture;
  const std::size_t mb = env_size("QUOL_BENCH_MB", 500);
  const std::size_t files = env_size("QUOL_BENCH_FILES", 5000);
  auto* f = new Fixture;
  f->root = stdfs::temp_directory_path() / fmt::format("quol-bench-import-{}", ::getpid());
  f->folder = f->root / "bench-mod";
  stdfs::create_directories(f->folder);
  std::ofstream(f->folder / "quol.mod.json")
      << R"({"id": "bench-mod", "version": "1.0.0", "apiVersion": "0.2"})";
  std::mt19937_64 rng(42);
  const std::size_t each = mb * 1024 * 1024 / files;
  for (std::size_t i = 0; i < files; ++i) {
    quol::bench::write_generated(f->folder / fmt::format("part{:02}/file{:05}.bin", i % 50, i),
                                 each, rng, kWords);
  }
  g_fixture = f;
  return *f;
}

void BM_QuolLibraryImport(benchmark::State& state) {
  Fixture& f = fixture();
  const char* quolctl = std::getenv("QUOLCTL");
  if (quolctl == nullptr) {
    state.SkipWithError("QUOLCTL is not set");
    return;
  }
  for (auto _ : state) {
    const stdfs::path data = f.root / "data";
    quol::bench::record(state, g_results, "quol", quol::bench::run_in_child([&] {
                          ::setenv("QUOL_DATA_DIR", data.c_str(), 1);
                          const int out = ::open("/dev/null", O_WRONLY);
                          ::dup2(out, 1);
                          ::execl(quolctl, quolctl, "library", "import", f.folder.c_str(),
                                  static_cast<char*>(nullptr));
                          return 127;
                        }));
    if (!stdfs::exists(data / "library" / "quol" / "bench-mod"))
      state.SkipWithError("the import stored nothing");
    stdfs::remove_all(data);
  }
}

void BM_CpAndSha256sum(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const stdfs::path out = f.root / "copied";
    const std::string script = fmt::format(
        "cp -r '{}' '{}' && find '{}' -type f -print0 | xargs -0 sha256sum >/dev/null",
        f.folder.string(), out.string(), out.string());
    quol::bench::record(state, g_results, "cp", quol::bench::run({"/bin/sh", "-c", script}));
    stdfs::remove_all(out);
  }
}

BENCHMARK(BM_QuolLibraryImport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CpAndSha256sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_results.best_seconds.contains("quol") && g_results.best_seconds.contains("cp")) {
    fmt::print("library import / cp -r and sha256sum: {:.2f}x (best of each)\n",
               g_results.ratio("quol", "cp"));
  }
  if (g_fixture)
    stdfs::remove_all(g_fixture->root);
  return 0;
}
