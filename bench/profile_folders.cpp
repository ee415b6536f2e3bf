// `profile::prepare_profile_folders` in copy mode (a manual game folder under Wine) for a profile
// of 200 Quol mods of ten 100 KB files each (200 MB), against what the same work costs with the
// command-line tools:
//   - a first run (no copies in the game yet) against `cp -a` of the item folders followed by
//     `sha256sum` of the copies: copying and checking every file once is the floor (goal: at most
//     1.5x);
//   - a second run (nothing changed, every copy current) against `sha256sum` of the copies: one
//     digest per copy is the floor (goal: at most 1.2x);
//   - the peak memory of a first run for 20 and for 200 mods: copies are streamed, so it stays
//     the same.
// Each side runs as a child process; its wall time is the benchmark time and its peak resident
// memory the "peak_rss_mb" counter. The tree lives under $TMPDIR or /tmp and is deleted at the
// end. QUOL_BENCH_MODS changes the larger count (default 200).
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "command_bench.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/profiles/profile_folders.hpp"
#include "manage/records/profile_records.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFilesPerMod = 10;
constexpr std::size_t kFileSize = 100 * 1000;

struct Fixture {
  fs::path root;
  fs::path data;
  fs::path game;        // the game folder of the large profile
  fs::path small_game;  // the game folder of the small one
  fs::path tools_copy;  // where the tools copy to
  quol::Profile profile;
  quol::Profile small_profile;
  std::vector<std::string> items;  // the item folders, in profile order
};

Fixture* g_fixture = nullptr;
quol::bench::Results g_results;

quol::GameInstall manual_install(const fs::path& game) {
  quol::GameInstall install;
  install.path = game;
  install.platform = quol::Platform::Wine;  // no prefix: copy mode
  install.source = "manual";
  fs::create_directories(game);
  std::ofstream(game / "enshrouded.exe") << "";
  return install;
}

quol::Profile bench_profile(std::string id) {
  quol::Profile p;
  p.id = std::move(id);
  p.name = "Bench";
  p.created = p.updated = "2026-01-01T00:00:00Z";
  return p;
}

Fixture make_fixture() {
  Fixture f;
  const char* tmp = std::getenv("TMPDIR");
  f.root = fs::path(tmp && *tmp ? tmp : "/tmp") / fmt::format("quol-bench-folders-{}", ::getpid());
  f.data = f.root / "data";
  f.game = f.root / "game";
  f.small_game = f.root / "small-game";
  f.tools_copy = f.root / "tools-copy";
  f.profile = bench_profile("bench");
  f.small_profile = bench_profile("small");
  const std::size_t mods = quol::bench::env_size("QUOL_BENCH_MODS", 200);
  std::mt19937_64 rng(42);
  const std::vector<std::string> words = {"mod ", "config = 1\n", "texture ", "{\"id\": 7}\n"};
  for (std::size_t i = 0; i < mods; ++i) {
    const std::string id = fmt::format("mod-{:04}", i);
    const fs::path scratch = f.root / "scratch";
    for (std::size_t n = 0; n < kFilesPerMod; ++n)
      quol::bench::write_generated(scratch / fmt::format("file-{}.bin", n), kFileSize, rng, words);
    const std::string hash = quol::hash::folder_content_digest(scratch).value();
    const fs::path folder = quol::hash::library_item_dir(f.data, "quol", id, "1.0.0", hash).value();
    fs::create_directories(folder.parent_path());
    fs::rename(scratch, folder);
    const quol::ProfileMod mod{id, "1.0.0", hash, true};
    f.profile.mods.quol.push_back(mod);
    if (i < 20)
      f.small_profile.mods.quol.push_back(mod);
    f.items.push_back(folder.string());
  }
  return f;
}

// A first or later run of the preparation in a child process.
std::pair<double, double> prepare_in_child(const quol::Profile& profile, const fs::path& game) {
  const Fixture& f = *g_fixture;
  return quol::bench::run_in_child([&] {
    auto prepared = quol::profile::prepare_profile_folders(f.data, profile, manual_install(game));
    if (!prepared || prepared->path_mode != quol::PathMode::Copy) {
      fmt::print(stderr, "prepare failed: {}\n",
                 prepared ? "not copy mode" : prepared.error().message);
      return 1;
    }
    return 0;
  });
}

void timed(benchmark::State& state, const std::string& name,
           const std::function<std::pair<double, double>()>& run,
           const std::function<void()>& before = {}) {
  for (auto _ : state) {
    if (before)
      before();
    quol::bench::record(state, g_results, name, run());
  }
}

void BM_PrepareFirst(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  timed(
      state, "prepare first", [&] { return prepare_in_child(f.profile, f.game); },
      [&] { fs::remove_all(f.game / "quol"); });
}

void BM_PrepareSmallFirst(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  timed(
      state, "prepare 20 first", [&] { return prepare_in_child(f.small_profile, f.small_game); },
      [&] { fs::remove_all(f.small_game / "quol"); });
}

void BM_PrepareAgain(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  timed(state, "prepare again", [&] { return prepare_in_child(f.profile, f.game); });
}

std::vector<std::string> tool_copies(const Fixture& f) {
  std::vector<std::string> files;
  for (const std::string& item : f.items) {
    for (std::size_t n = 0; n < kFilesPerMod; ++n)
      files.push_back(
          (f.tools_copy / fs::path(item).filename() / fmt::format("file-{}.bin", n)).string());
  }
  return files;
}

void BM_CpAndSha256sum(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  timed(
      state, "cp -a + sha256sum",
      [&] {
        // One cp for every item folder (their names differ), then every copy hashed.
        std::vector<std::string> argv = {
            "bash", "-c", "cp -a \"$@\" && sha256sum \"${@: -1}\"/*/* >/dev/null", "bash"};
        argv.insert(argv.end(), f.items.begin(), f.items.end());
        argv.push_back(f.tools_copy.string());
        return quol::bench::run(argv);
      },
      [&] {
        fs::remove_all(f.tools_copy);
        fs::create_directories(f.tools_copy);
      });
}

void BM_Sha256sumOfCopies(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  timed(state, "sha256sum", [&] {
    std::vector<std::string> argv = {"sha256sum"};
    const auto files = tool_copies(f);
    argv.insert(argv.end(), files.begin(), files.end());
    return quol::bench::run(argv);
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture fixture = make_fixture();
  g_fixture = &fixture;
  const auto add = [](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Iterations(5)->Unit(
        benchmark::kMillisecond);
  };
  add("cp_a_and_sha256sum", BM_CpAndSha256sum);
  add("prepare_first", BM_PrepareFirst);
  add("sha256sum_of_copies", BM_Sha256sumOfCopies);
  add("prepare_again", BM_PrepareAgain);
  add("prepare_20_mods_first", BM_PrepareSmallFirst);
  benchmark::RunSpecifiedBenchmarks();
  auto& best = g_results.best_seconds;
  auto& peak = g_results.peak_mb;
  fmt::print("first run / cp -a + sha256sum: {:.2f}x (best {:.3f}s vs {:.3f}s; goal 1.5x)\n",
             g_results.ratio("prepare first", "cp -a + sha256sum"), best["prepare first"],
             best["cp -a + sha256sum"]);
  fmt::print("second run / sha256sum: {:.2f}x (best {:.3f}s vs {:.3f}s; goal 1.2x)\n",
             g_results.ratio("prepare again", "sha256sum"), best["prepare again"],
             best["sha256sum"]);
  fmt::print("peak memory: {:.0f} MB for {} mods, {:.0f} MB for 20\n", peak["prepare first"],
             fixture.profile.mods.quol.size(), peak["prepare 20 first"]);
  std::error_code ec;
  fs::remove_all(fixture.root, ec);
  benchmark::Shutdown();
  return 0;
}
