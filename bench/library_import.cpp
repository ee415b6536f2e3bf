// Importing a Quol mod folder with `quolctl library import` (routing and the import limits,
// folder classification, the copy within the limits, the digests of the copy and of the source,
// and storing with its own limits walk, digest check and the flush of every file and folder of
// the item) against `cp -r` of the folder, `sync -f` of the copy's file system and `sha256sum`
// of every copied file. The folder holds about 500 MB in 5,000 files. Each side runs in a child
// process; its wall time is the benchmark time and its peak resident memory the "peak_rss_mb"
// counter. The ratio is printed at the end (goal: at most 2x).
//
// The second case imports other loaders' packages: one `library import` of 200 package folders,
// 40 each of EML, ShroudForge, Greeneye, Shroudtopia and Flame, each with its manifests (and its
// engine's mod DLL from the PE writer where it needs one) beside 25 files of 100 KiB, against
// `cp -r` of each folder, `sync -f` of the copies' file system and `sha256sum` of the copy and of
// the folder (the import digests both). Goal: at most 1.5x.
//
// The imports run with a preloaded flush counter; their flushes (fsync and fdatasync calls) and
// their share of the import's wall time are printed. Run on a disk-backed file system (the
// temporary folder, TMPDIR): on tmpfs a flush costs nothing.
//
// QUOLCTL names the binary (scripts/bench sets it); QUOL_BENCH_MB and QUOL_BENCH_FILES change the
// size of the Quol mod (defaults 500 and 5000), QUOL_BENCH_PACKAGES the number of packages
// (default 200, a multiple of 5).
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "command_bench.hpp"
#include "support/pe_build.hpp"

namespace {

namespace stdfs = std::filesystem;
using quol::bench::env_size;

struct Fixture {
  stdfs::path root;
  stdfs::path folder;
};

Fixture* g_fixture = nullptr;
quol::bench::Results g_results;

// The package folders of the second case, under root/packages.
struct Packages {
  stdfs::path root;
  std::vector<stdfs::path> folders;
};

Packages* g_packages = nullptr;

// The flushes of the fastest run of each import: calls, seconds in them, and the import's wall
// seconds.
struct Flushes {
  std::uint64_t calls = 0;
  double seconds = 0;
  double wall = 0;
};
std::map<std::string, Flushes> g_flushes;

// Runs quolctl with `args` (the program first) in a child with the flush counter preloaded and
// QUOL_DATA_DIR set to `data`, records its time under `name` and keeps its flushes when it was
// the fastest run so far.
void run_counted_import(benchmark::State& state, const std::string& name,
                        std::vector<std::string> args, const stdfs::path& data,
                        const stdfs::path& report) {
  const auto run = quol::bench::run_in_child([&] {
    ::setenv("QUOL_DATA_DIR", data.c_str(), 1);
    ::setenv("LD_PRELOAD", QUOL_SYNC_COUNTER, 1);
    ::setenv("QUOL_SYNC_REPORT", report.c_str(), 1);
    const int out = ::open("/dev/null", O_WRONLY);
    ::dup2(out, 1);
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    return 127;
  });
  quol::bench::record(state, g_results, name, run);
  std::uint64_t calls = 0;
  std::uint64_t nanoseconds = 0;
  std::ifstream(report) >> calls >> nanoseconds;
  const auto kept = g_flushes.find(name);
  if (kept == g_flushes.end() || run.first < kept->second.wall)
    g_flushes[name] = Flushes{calls, static_cast<double>(nanoseconds) / 1e9, run.first};
  state.counters["flushes"] = static_cast<double>(calls);
}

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
    run_counted_import(state, "quol", {quolctl, "library", "import", f.folder.string()}, data,
                       f.root / "flushes");
    if (!stdfs::exists(data / "library" / "quol" / "bench-mod"))
      state.SkipWithError("the import stored nothing");
    stdfs::remove_all(data);
  }
}

void write_text(const stdfs::path& path, std::string_view text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

Packages& packages() {
  if (g_packages)
    return *g_packages;
  const std::size_t count = env_size("QUOL_BENCH_PACKAGES", 200);
  auto* p = new Packages;
  p->root = stdfs::temp_directory_path() / fmt::format("quol-bench-packages-{}", ::getpid());
  std::mt19937_64 rng(7);
  const std::vector<std::string> kinds = {"eml", "sf", "greeneye", "shroudtopia", "flame"};
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& kind = kinds[i % kinds.size()];
    const std::string id = fmt::format("{}-{:03}", kind, i);
    const stdfs::path folder = p->root / "packages" / id;
    const std::string named = fmt::format(
        R"({{"id": "{}", "name": "Package {}", "version": "1.0.{}"}})", id, i, i);
    if (kind == "eml") {
      write_text(folder / "mod.json", named);
      write_text(folder / "extended.mod.json",
                 R"({"schemaVersion": 1, "enabled": true, "launcher": "EML"})");
      write_text(folder / "src/mod.lua", "return {}\n");
    } else if (kind == "sf") {
      write_text(folder / "mod.json", named);
      write_text(folder / "extended.mod.json", R"({"schemaVersion": 1, "enabled": true})");
    } else if (kind == "greeneye") {
      write_text(folder / "mod.json",
                 fmt::format(R"({{"dll": "{0}.dll", "id": "{0}", "name": "Package {1}", )"
                             R"("side": "client", "version": "1.0.{1}"}})",
                             id, i));
      write_text(folder / (id + ".dll"), quol::test::dll_image({"GreeneyeModStart"}, id));
    } else if (kind == "shroudtopia") {
      write_text(folder / "mod.json", fmt::format(R"({{"id": "{}", "version": "1.0.{}"}})", id, i));
      write_text(folder / (id + ".dll"), quol::test::dll_image({"CreateModInstance"}, id));
    } else {
      write_text(folder / "flame.json", fmt::format(R"({{"dll": "{}.dll"}})", id));
      write_text(folder / (id + ".dll"), quol::test::dll_image({"FlameStartRuntime"}, id));
    }
    for (std::size_t file = 0; file < 25; ++file)
      quol::bench::write_generated(folder / fmt::format("data/file{:02}.bin", file), 100 * 1024,
                                   rng, kWords);
    p->folders.push_back(folder);
  }
  g_packages = p;
  return *p;
}

void BM_QuolLibraryImportPackages(benchmark::State& state) {
  Packages& p = packages();
  const char* quolctl = std::getenv("QUOLCTL");
  if (quolctl == nullptr) {
    state.SkipWithError("QUOLCTL is not set");
    return;
  }
  std::vector<std::string> args = {quolctl, "library", "import"};
  for (const stdfs::path& folder : p.folders)
    args.push_back(folder.string());
  const stdfs::path report = p.root / "flushes";
  for (auto _ : state) {
    const stdfs::path data = p.root / "data";
    run_counted_import(state, "packages", args, data, report);
    std::size_t stored = 0;
    for (const char* kind : {"eml", "shroudforge", "greeneye", "shroudtopia", "flame"})
      if (stdfs::exists(data / "library" / kind))
        stored += static_cast<std::size_t>(std::ranges::distance(
            stdfs::directory_iterator(data / "library" / kind), stdfs::directory_iterator()));
    if (stored != p.folders.size())
      state.SkipWithError(fmt::format("the import stored {} of {} packages", stored,
                                      p.folders.size()).c_str());
    stdfs::remove_all(data);
  }
}

void BM_CpAndSha256sumPackages(benchmark::State& state) {
  Packages& p = packages();
  for (auto _ : state) {
    const stdfs::path out = p.root / "copied";
    const std::string script = fmt::format(
        "mkdir '{0}' && for d in '{1}'/*; do cp -r \"$d\" '{0}/' || exit 1; done && "
        "sync -f '{0}' && find '{0}' '{1}' -type f -print0 | xargs -0 sha256sum >/dev/null",
        out.string(), (p.root / "packages").string());
    quol::bench::record(state, g_results, "packages-cp",
                        quol::bench::run({"/bin/sh", "-c", script}));
    stdfs::remove_all(out);
  }
}

void BM_CpAndSha256sum(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const stdfs::path out = f.root / "copied";
    const std::string script = fmt::format(
        "cp -r '{0}' '{1}' && sync -f '{1}' && find '{1}' -type f -print0 | "
        "xargs -0 sha256sum >/dev/null",
        f.folder.string(), out.string());
    quol::bench::record(state, g_results, "cp", quol::bench::run({"/bin/sh", "-c", script}));
    stdfs::remove_all(out);
  }
}

BENCHMARK(BM_QuolLibraryImport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CpAndSha256sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QuolLibraryImportPackages)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_CpAndSha256sumPackages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_results.best_seconds.contains("quol") && g_results.best_seconds.contains("cp")) {
    fmt::print("library import / cp -r and sha256sum: {:.2f}x (best of each)\n",
               g_results.ratio("quol", "cp"));
  }
  if (g_results.best_seconds.contains("packages") &&
      g_results.best_seconds.contains("packages-cp")) {
    fmt::print("library import of packages / cp -r and sha256sum: {:.2f}x (best of each)\n",
               g_results.ratio("packages", "packages-cp"));
  }
  for (const auto& [name, flushes] : g_flushes) {
    fmt::print("library import{}: {} flushes, {:.2f}s of {:.2f}s ({:.0f}%)\n",
               name == "packages" ? " of packages" : "", flushes.calls, flushes.seconds,
               flushes.wall, flushes.wall > 0 ? 100 * flushes.seconds / flushes.wall : 0.0);
  }
  if (g_fixture)
    stdfs::remove_all(g_fixture->root);
  if (g_packages)
    stdfs::remove_all(g_packages->root);
  return 0;
}
