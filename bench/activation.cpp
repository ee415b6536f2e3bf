// `quolctl client activate p --real` of a stored profile of 2,000 Quol mods in the Library, on
// the client that a generated Steam library holds (QUOL_STEAM_ROOTS names it; its Proton prefix
// has a user.reg and a dosdevices/z: link to "/", so the profile runs in z mode: nothing is
// copied or placed), against `jq . meta.json > out.json` of the profile's meta.json. The game
// folder gets Quol first with `client install --real` of a small runtime bundle (not timed).
// Each side runs as a child process; its wall time is the benchmark time and its peak resident
// memory the "peak_rss_mb" counter. Every activation is checked: quol/profile.json must be in z
// mode and list every mod, with no copies made under quol/profiles. Printed at the end: the
// ratio (goal: at most 3x), both peaks, and the machine's process count (the /proc/<pid>
// entries), which the activation's running-game check walks.
//
// QUOLCTL names the binary (default: quolctl on PATH); QUOL_BENCH_QUOL changes the number of
// mods (default 2000).
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_bench.hpp"
#include "manage/game/game_install.hpp"
#include "manage/records/profile_records.hpp"
#include "support/library_items.hpp"
#include "support/pe_build.hpp"
#include "support/steam_tree.hpp"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path root;
  fs::path game;
  fs::path profile_folder;  // <data>/profiles/p, which holds meta.json
  std::string quolctl;
  std::size_t mods = 0;
};

Fixture* g_fixture = nullptr;
quol::bench::Results g_results;

// The number of processes on the machine: the numeric entries of /proc.
std::size_t process_count() {
  std::size_t count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && std::ranges::all_of(name, [](unsigned char c) { return std::isdigit(c); }))
      ++count;
  }
  return count;
}

// A small runtime bundle: the proxy and one core file.
fs::path make_bundle(const Fixture& f) {
  const fs::path stage = f.root / "stage";
  fs::create_directories(stage / "core/quol");
  std::ofstream(stage / "core/dinput8.dll", std::ios::binary)
      << quol::test::build_pe({.exports = {"QuolProxyInfo"}, .payload = "QuolProxy/3 bench"}).bytes;
  std::ofstream(stage / "core/quol/quol-core.dll", std::ios::binary) << "the core";
  std::ofstream(stage / "quol-runtime.json")
      << R"({"format":1,"quol":"0.2.0-bench","abi":1,"components":{)"
      << R"("core":{"sides":["server","client"]}}})";
  const fs::path out = f.root / "bundle";
  quol::bench::run({f.quolctl, "bundle", "create", stage.string(), "--git", "0123abc", "--epoch",
                    "1700000001", "--out", out.string()});
  fs::remove_all(stage);
  return out / "quol-runtime-0.2.0-bench+20231114.0123abc.zip";
}

Fixture make_fixture() {
  Fixture f;
  f.quolctl = std::getenv("QUOLCTL") ? std::getenv("QUOLCTL") : "quolctl";
  f.root = fs::temp_directory_path() / fmt::format("quol-bench-activation-{}", ::getpid());
  f.mods = quol::bench::env_size("QUOL_BENCH_QUOL", 2000);
  const fs::path data = f.root / "data";
  const fs::path steam = quol::test::make_library(f.root / "steam");
  quol::test::write_library_folders(steam, {steam});
  f.game = quol::test::make_steam_game(steam, quol::game::kClientAppId, quol::game::kClientExe);
  quol::test::make_proton_prefix(steam, quol::game::kClientAppId,
                                 quol::test::user_reg_with_dinput8("native,builtin"));
  ::setenv("QUOL_DATA_DIR", data.c_str(), 1);
  ::setenv("HOME", (f.root / "home").c_str(), 1);
  ::setenv("QUOL_STEAM_ROOTS", steam.c_str(), 1);
  quol::bench::run({f.quolctl, "client", "install", make_bundle(f).string(), "--real"});

  quol::Profile profile;
  profile.id = "p";
  profile.name = "Bench";
  profile.created = profile.updated = "2025-01-01T00:00:00Z";
  for (std::size_t i = 0; i < f.mods; ++i) {
    const std::string id = fmt::format("mod-{:05}", i);
    const std::string manifest = fmt::format(
        R"({{"id": "{}", "version": "1.0.0", "apiVersion": "0.2", "side": "both"}})", id);
    profile.mods.quol.push_back(
        quol::test::put_library_item(data, quol::ModKind::Quol, id, "1.0.0",
                                     {{"quol.mod.json", manifest}, {"main.lua", "return {}\n"}})
            .mod());
  }
  f.profile_folder = data / "profiles/p";
  if (!quol::util::write_profile_json(f.profile_folder / "meta.json", profile))
    throw std::runtime_error("cannot write the profile");
  return f;
}

// Throws unless the game folder holds the profile file of a z-mode activation of every mod and
// nothing was copied into quol/profiles.
void check_activated(const Fixture& f) {
  auto file = quol::profile::read_profile_file(f.game);
  if (!file || !*file)
    throw std::runtime_error("no quol/profile.json after the activation");
  const quol::ProfileFile& written = **file;
  if (written.path_mode != quol::PathMode::Z || written.mods.quol.size() != f.mods)
    throw std::runtime_error(fmt::format("quol/profile.json holds {} Quol mods, not {} in z mode",
                                         written.mods.quol.size(), f.mods));
  for (const quol::FolderMod& mod : written.mods.quol) {
    if (!mod.path.starts_with("Z:\\"))
      throw std::runtime_error(fmt::format("{} runs from {}, not a Z: path", mod.id, mod.path));
  }
  if (fs::exists(f.game / "quol/profiles"))
    throw std::runtime_error("the activation copied mods into quol/profiles");
}

void BM_ClientActivate(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  for (auto _ : state) {
    quol::bench::record(state, g_results, "activate",
                        quol::bench::run({f.quolctl, "client", "activate", "p", "--real"}));
    state.PauseTiming();
    check_activated(f);
    state.ResumeTiming();
  }
}

void BM_Jq(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  quol::bench::measure(
      state, g_results, "jq",
      [] {
        return std::vector<std::string>{"/bin/sh", "-c", "jq . meta.json > out.json"};
      },
      f.profile_folder);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture fixture = make_fixture();
  g_fixture = &fixture;
  using Bench = void (*)(benchmark::State&);
  const std::pair<const char*, Bench> benches[] = {{"client_activate", BM_ClientActivate},
                                                   {"jq", BM_Jq}};
  for (const auto& [name, fn] : benches) {
    benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Iterations(10)->Unit(
        benchmark::kMillisecond);
  }
  const std::size_t processes = process_count();
  benchmark::RunSpecifiedBenchmarks();
  auto& best = g_results.best_seconds;
  auto& peak = g_results.peak_mb;
  if (best.contains("activate") && best.contains("jq")) {
    fmt::print(
        "client activate of {} Quol mods / jq . meta.json: {:.2f}x (best {:.3f}s vs "
        "{:.3f}s; at most 3x)\n",
        fixture.mods, g_results.ratio("activate", "jq"), best["activate"], best["jq"]);
    fmt::print(
        "peak {:.0f} MB vs {:.0f} MB (this process's peak, {:.0f} MB, is the least either "
        "can report); {} processes on the machine\n",
        peak["activate"], peak["jq"], quol::bench::own_peak_mb(), processes);
  }
  std::error_code ec;
  fs::remove_all(fixture.root, ec);
  benchmark::Shutdown();
  return 0;
}
