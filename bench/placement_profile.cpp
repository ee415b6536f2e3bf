// A whole profile's placement through the placement driver: 200 Library mods of 5 MiB (50 files
// each, as in bench_placement), 25 of each placed kind (shroudforge, set, eml, emf, shroudtopia,
// native with one settings entry under mods/, greeneye, flame), in a game folder whose plan runs
// eml from mods/, emf from emf/mods and shroudtopia from mods/.
//
// - activation: the placements into an empty game folder, against, per item, `sha256sum` of the
//   item once per fresh read the placement makes (twice; three times for greeneye and flame,
//   whose item is checked before its transaction), `cp -a` of what is copied (a native mod's
//   entry) and `sha256sum` of the copy;
// - re-apply with nothing changed: the same profile placed again, against `sha256sum` of the
//   placed files (the ownership check reads each once);
// - removal: `remove_engine_placements` of everything the activation placed, against
//   `sha256sum` of each placed folder's files followed by `rm -rf` of the folder, over the same
//   freshly placed tree (each side gets its own activation first, which is not timed);
// - peak memory of the activation of one XHL-Core carrier of 3 MiB and of one of 300 MiB (three
//   files of 100 MiB beside the host), which must stay flat.
//
// The runs of the driver and of the removal happen in a child process, whose wall time is the
// benchmark time and whose peak resident memory is the "peak_rss_mb" counter; the flushes of the
// runs (each child's own, not those its parent made while building the fixture) are printed with
// their share of the time, as bench_placement does. Every child checks that its run did what the
// case claims (every copy placed, the XHL-Core copy with all its files, every copy removed) and
// fails otherwise, which ends the benchmark. Large fixture files are written a piece at a time:
// a started program reports at least this process's peak, a forked child its resident memory,
// so the fixture builder's memory would be counted in theirs. This process's peak, printed at
// the end, is the least a reference can report.
//
// QUOL_BENCH_MODS changes the number of mods of each kind (default 25).
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "command_bench.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/library/items.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/placement/driver.hpp"
#include "manage/placement/removal.hpp"
#include "support/pe_build.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace em = quol::engine_mods;
using quol::ModKind;
using quol::bench::env_size;

struct Fixture {
  stdfs::path root;
  stdfs::path data;
  stdfs::path game;
  quol::Profile profile;
  std::vector<quol::OwnLoader> plan;
  std::string reference_activation;  // the shell script of the activation's reference
  std::vector<stdfs::path> copies;   // the placed folders
  quol::Profile small_carrier;       // one XHL-Core mod of 3 MiB
  quol::Profile large_carrier;       // one of 300 MiB
};

// One XHL-Core carrier: its id, and the number and size of the files beside its host.
struct Carrier {
  std::string id;
  int files = 0;
  std::size_t size = 0;
};

const Carrier kSmallCarrier{"xhl-small", 3, std::size_t{1} << 20};
const Carrier kLargeCarrier{"xhl-large", 3, std::size_t{100} << 20};

Fixture* g_fixture = nullptr;
quol::bench::Results g_results;

std::map<std::string, quol::bench::Flushes> g_flushes;

const std::vector<std::string> kWords = {"mod ", "texture ", "0x1F ", "shader ", "mesh ", "lua "};

// Stores the files written by `fill` into `scratch` as a Library item of the key (its record and
// the folder the library looks it up in) and returns the profile entry.
quol::ProfileMod store_item(const stdfs::path& data, ModKind kind, const std::string& id,
                            const stdfs::path& scratch, stdfs::path& folder) {
  quol::records::ImportRecord record;
  record.kind = kind;
  record.id = id;
  record.version = "1.0.0";
  record.imported = "2026-01-01T00:00:00Z";
  record.hash = quol::hash::folder_content_digest(scratch).value();
  folder = quol::library::checked_item_dir(data, quol::library::key_of(record)).value();
  stdfs::create_directories(folder.parent_path());
  stdfs::rename(scratch, folder);
  if (!quol::util::write_json(folder.string() + ".json", record))
    throw std::runtime_error("writing a library record failed");
  return {id, "1.0.0", record.hash, true};
}

void write_text(const stdfs::path& path, std::string_view text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The 5 MiB of one item: 10 files of 400 KiB and 40 of 28 KiB.
void write_payload(const stdfs::path& folder, std::mt19937_64& rng) {
  for (int i = 0; i < 50; ++i) {
    const std::size_t size = i < 10 ? 400 << 10 : 28 << 10;
    quol::bench::write_generated(folder / fmt::format("part{}/file{:02}.pak", i % 4, i), size, rng,
                                 kWords);
  }
}

// The profile of one XHL-Core carrier: the host and the carrier's files beside it.
quol::Profile carrier_profile(Fixture& f, const Carrier& carrier, std::mt19937_64& rng) {
  const stdfs::path scratch = f.root / "scratch";
  write_text(scratch / "native.json",
             R"({"id": ")" + carrier.id +
                 R"(", "version": "1.0.0", "dlls": ["bin/dinput8.dll"], "phase": "dllmain"})");
  write_text(scratch / "bin/dinput8.dll",
             quol::test::dll_image({"DirectInput8Create"},
                                   "..XHL-Native-Plugin-Host.log..native-plugin.ini.."));
  for (int i = 0; i < carrier.files; ++i)
    quol::bench::write_generated_in_pieces(scratch / fmt::format("bin/data{}.pak", i), carrier.size,
                                           rng, kWords);
  stdfs::path folder;
  quol::Profile profile;
  profile.mods.native = {store_item(f.data, ModKind::Native, carrier.id, scratch, folder)};
  return profile;
}

Fixture& fixture() {
  if (g_fixture)
    return *g_fixture;
  auto* f = new Fixture;
  f->root = stdfs::temp_directory_path() / fmt::format("quol-bench-profile-{}", ::getpid());
  f->data = f->root / "data";
  f->game = f->root / "game";
  f->plan = {{ModKind::Eml, quol::Engine::Eml, "dinput8.dll", quol::Via::Proxy, "mods",
              quol::Delivery::Placed},
             {ModKind::Emf, quol::Engine::Emf, "dbghelp.dll", quol::Via::Proxy, "emf/mods",
              quol::Delivery::Placed},
             {ModKind::Shroudtopia, quol::Engine::Shroudtopia, "version.dll", quol::Via::Proxy,
              "mods", quol::Delivery::Placed}};
  std::mt19937_64 rng(42);
  const std::size_t count = env_size("QUOL_BENCH_MODS", 25);
  const stdfs::path copies = f->root / "copies";
  std::string& script = f->reference_activation;
  script = "set -e\n";
  for (ModKind kind : {ModKind::ShroudForge, ModKind::Set, ModKind::Eml, ModKind::Emf,
                       ModKind::Shroudtopia, ModKind::Native, ModKind::GreenEye, ModKind::Flame}) {
    const std::string kind_name(quol::manifest::mod_kind_name(kind));
    for (std::size_t m = 0; m < count; ++m) {
      const std::string id = fmt::format("{}-{:03}", kind_name, m);
      const stdfs::path scratch = f->root / "scratch";
      write_payload(scratch, rng);
      stdfs::path copied = "";  // relative to the item: what the placement copies
      stdfs::path target;
      switch (kind) {
        case ModKind::ShroudForge:
          write_text(scratch / "mod.json",
                     R"({"id": ")" + id + R"(", "name": "N", "version": "1.0.0"})");
          write_text(scratch / "extended.mod.json", R"({"schemaVersion": 1, "enabled": true})");
          target = f->game / "mods" / id;
          break;
        case ModKind::Set:
          target = f->game / "shrouded_engine_tweaks/mods" / id;
          break;
        case ModKind::Native:
          write_text(scratch / "native.json",
                     R"({"id": ")" + id + R"(", "version": "1.0.0", "dlls": []})");
          write_text(scratch / "mods" / (id + "-set") / "config.ini", "a=1\n");
          copied = stdfs::path("mods") / (id + "-set");
          target = f->game / "mods" / (id + "-set");
          break;
        case ModKind::Emf:
          target = f->game / "emf/mods" / id;
          break;
        case ModKind::GreenEye:
          write_text(scratch / "mod.json", R"({"id": ")" + id + R"("})");
          target = f->game / "greeneye" / id;
          break;
        case ModKind::Flame:
          write_text(scratch / "flame.json", R"({"id": ")" + id + R"("})");
          target = f->game / "mods" / id;
          break;
        default:
          write_text(scratch / "mod.json", R"({"id": ")" + id + R"("})");
          target = f->game / "mods" / id;
          break;
      }
      stdfs::path folder;
      f->profile.mods.of(kind).push_back(store_item(f->data, kind, id, scratch, folder));
      f->copies.push_back(target);
      const int reads = kind == ModKind::GreenEye || kind == ModKind::Flame ? 3 : 2;
      for (int r = 0; r < reads; ++r)
        script += fmt::format("find '{}' -type f -print0 | xargs -0 sha256sum >/dev/null\n",
                              folder.string());
      const std::string copy = (copies / id).string();
      script += fmt::format(
          "cp -a '{0}' '{1}'\nfind '{1}' -type f -print0 | xargs -0 sha256sum >/dev/null\n",
          (copied.empty() ? folder : folder / copied).string(), copy);
    }
  }
  f->small_carrier = carrier_profile(*f, kSmallCarrier, rng);
  f->large_carrier = carrier_profile(*f, kLargeCarrier, rng);
  g_fixture = f;
  return *f;
}

// In a child: runs `work`, which returns what is wrong with its run (empty when nothing is), and
// writes its flushes; keeps them under `name`. A run that fails or does not do what its case
// claims makes the child fail, which ends the benchmark.
std::pair<double, double> work_in_child(Fixture& f, const std::string& name,
                                        const std::function<std::string()>& work) {
  const stdfs::path report = f.root / "flushes";
  stdfs::remove(report);
  const auto run = quol::bench::run_in_child([&] {
    const quol::bench::WorkStart start;
    if (const std::string wrong = work(); !wrong.empty()) {
      fmt::print(stderr, "{}: {}\n", name, wrong);
      return 1;
    }
    quol::bench::write_flushes(report, start);
    return 0;
  });
  g_flushes[name] = quol::bench::read_flushes(report);
  return run;
}

// What is missing of the profile's copies in the game folder (empty when every one is there).
std::string missing_copies(const Fixture& f) {
  std::size_t missing = 0;
  const stdfs::path* first = nullptr;
  for (const stdfs::path& copy : f.copies) {
    if (stdfs::is_directory(copy))
      continue;
    ++missing;
    first = first ? first : &copy;
  }
  return first ? fmt::format("{} of {} copies were not placed, the first: {}", missing,
                             f.copies.size(), first->string())
               : "";
}

// What is missing of the carrier's copy in quol/chain (empty when the host and every file beside
// it are there at their size).
std::string missing_carrier_copy(const Fixture& f, const Carrier& carrier) {
  const stdfs::path copy = f.game / "quol/chain" / carrier.id;
  if (!stdfs::is_regular_file(copy / "bin/xhl-core.dll") ||
      !stdfs::is_regular_file(copy / "native.json"))
    return fmt::format("no XHL-Core copy in {}", copy.string());
  for (int i = 0; i < carrier.files; ++i) {
    const stdfs::path file = copy / fmt::format("bin/data{}.pak", i);
    std::error_code ec;
    if (stdfs::file_size(file, ec) != carrier.size || ec)
      return fmt::format("{} was not placed whole", file.string());
  }
  return "";
}

// Runs the driver over `profile` in a child process, which then checks with `placed` that its
// mods are in place; keeps its flushes under `name`.
std::pair<double, double> place_in_child(Fixture& f, const quol::Profile& profile,
                                         const std::string& name,
                                         const std::function<std::string()>& placed) {
  return work_in_child(f, name, [&]() -> std::string {
    auto outcome = em::place_engine_mods(f.data, profile, f.game, f.plan);
    if (!outcome)
      return outcome.error().message;
    const std::size_t notes =
        outcome->notes.size() + outcome->retained.size() + outcome->own_folder_notes.size();
    if (notes != 0) {
      return fmt::format("{} notes or retained folders, the first: {}", notes,
                         outcome->notes.empty() ? "" : outcome->notes.front());
    }
    return placed();
  });
}

void fresh_game(const Fixture& f) {
  stdfs::remove_all(f.game);
  stdfs::create_directories(f.game);
}

// The profile placed into an empty game folder, in a child process that is not timed.
void activate_untimed(Fixture& f) {
  fresh_game(f);
  place_in_child(f, f.profile, "first", [&] { return missing_copies(f); });
}

void BM_Activation(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    fresh_game(f);
    quol::bench::record(
        state, g_results, "activation",
        place_in_child(f, f.profile, "activation", [&] { return missing_copies(f); }));
    state.counters["flushes"] = static_cast<double>(g_flushes["activation"].calls);
  }
}

void BM_ActivationTools(benchmark::State& state) {
  Fixture& f = fixture();
  const stdfs::path out = f.root / "copies";
  for (auto _ : state) {
    stdfs::remove_all(out);
    stdfs::create_directories(out);
    quol::bench::record(state, g_results, "activation tools",
                        quol::bench::run({"/bin/sh", "-c", f.reference_activation}));
  }
  stdfs::remove_all(out);
}

void BM_Reapply(benchmark::State& state) {
  Fixture& f = fixture();
  activate_untimed(f);
  for (auto _ : state) {
    quol::bench::record(
        state, g_results, "re-apply",
        place_in_child(f, f.profile, "re-apply", [&] { return missing_copies(f); }));
    state.counters["flushes"] = static_cast<double>(g_flushes["re-apply"].calls);
  }
}

void BM_ReapplyTools(benchmark::State& state) {
  Fixture& f = fixture();
  std::string script = "set -e\n";
  for (const stdfs::path& copy : f.copies)
    script +=
        fmt::format("find '{}' -type f -print0 | xargs -0 sha256sum >/dev/null\n", copy.string());
  for (auto _ : state)
    quol::bench::record(state, g_results, "re-apply tools",
                        quol::bench::run({"/bin/sh", "-c", script}));
}

void BM_Removal(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    activate_untimed(f);
    quol::bench::record(
        state, g_results, "removal", work_in_child(f, "removal", [&]() -> std::string {
          auto removed = em::remove_engine_placements(f.data, f.game);
          if (!removed)
            return removed.error().message;
          if (!removed->retained.empty()) {
            return fmt::format("{} folders retained, the first: {} ({})", removed->retained.size(),
                               removed->retained.front().path.string(),
                               removed->retained.front().reason);
          }
          if (removed->removed_folders.size() != f.copies.size()) {
            return fmt::format("{} of {} copies removed", removed->removed_folders.size(),
                               f.copies.size());
          }
          for (const stdfs::path& copy : f.copies) {
            if (stdfs::exists(stdfs::symlink_status(copy)))
              return fmt::format("{} is still there", copy.string());
          }
          return "";
        }));
    state.counters["flushes"] = static_cast<double>(g_flushes["removal"].calls);
  }
}

void BM_RemovalTools(benchmark::State& state) {
  Fixture& f = fixture();
  std::string script = "set -e\n";
  for (const stdfs::path& copy : f.copies) {
    script +=
        fmt::format("find '{0}' -type f -print0 | xargs -0 sha256sum >/dev/null\nrm -rf '{0}'\n",
                    copy.string());
  }
  for (auto _ : state) {
    activate_untimed(f);
    quol::bench::record(state, g_results, "removal tools",
                        quol::bench::run({"/bin/sh", "-c", script}));
  }
}

void BM_CarrierSmall(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    fresh_game(f);
    quol::bench::record(state, g_results, "xhl-core 3 MiB",
                        place_in_child(f, f.small_carrier, "xhl-core 3 MiB",
                                       [&] { return missing_carrier_copy(f, kSmallCarrier); }));
    state.counters["flushes"] = static_cast<double>(g_flushes["xhl-core 3 MiB"].calls);
  }
}

void BM_CarrierLarge(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    fresh_game(f);
    quol::bench::record(state, g_results, "xhl-core 300 MiB",
                        place_in_child(f, f.large_carrier, "xhl-core 300 MiB",
                                       [&] { return missing_carrier_copy(f, kLargeCarrier); }));
    state.counters["flushes"] = static_cast<double>(g_flushes["xhl-core 300 MiB"].calls);
  }
}

void print_ratio(const std::string& what, const std::string& ours, const std::string& tools,
                 double limit) {
  if (!g_results.best_seconds.contains(ours) || !g_results.best_seconds.contains(tools))
    return;
  fmt::print(
      "{}: {:.2f}x (best {:.2f}s vs {:.2f}s; at most {:.1f}x; peak {:.0f} MB vs {:.0f} MB)\n", what,
      g_results.ratio(ours, tools), g_results.best_seconds[ours], g_results.best_seconds[tools],
      limit, g_results.peak_mb[ours], g_results.peak_mb[tools]);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  using Bench = void (*)(benchmark::State&);
  const std::pair<const char*, Bench> benches[] = {{"activation", BM_Activation},
                                                   {"activation_tools", BM_ActivationTools},
                                                   {"reapply", BM_Reapply},
                                                   {"reapply_tools", BM_ReapplyTools},
                                                   {"removal", BM_Removal},
                                                   {"removal_tools", BM_RemovalTools},
                                                   {"xhl_core_3mib", BM_CarrierSmall},
                                                   {"xhl_core_300mib", BM_CarrierLarge}};
  for (const auto& [name, fn] : benches) {
    benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Iterations(2)->Unit(
        benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_fixture) {
    const std::size_t mods = 8 * env_size("QUOL_BENCH_MODS", 25);
    print_ratio(fmt::format("activation of {} mods / sha256sum per read + cp -a + sha256sum", mods),
                "activation", "activation tools", 1.5);
    print_ratio("re-apply, nothing changed / sha256sum of the placed files", "re-apply",
                "re-apply tools", 1.2);
    print_ratio("removal of every placement / sha256sum + rm -rf of the placed folders", "removal",
                "removal tools", 1.5);
    if (g_results.best_seconds.contains("xhl-core 3 MiB") &&
        g_results.best_seconds.contains("xhl-core 300 MiB")) {
      fmt::print(
          "xhl-core 3 MiB / 300 MiB: peak {:.0f} MB vs {:.0f} MB (best {:.3f}s vs {:.3f}s)\n",
          g_results.peak_mb["xhl-core 3 MiB"], g_results.peak_mb["xhl-core 300 MiB"],
          g_results.best_seconds["xhl-core 3 MiB"], g_results.best_seconds["xhl-core 300 MiB"]);
    }
    fmt::print("this process's peak: {:.0f} MB (the least a reference can report)\n",
               quol::bench::own_peak_mb());
    for (const char* label :
         {"activation", "re-apply", "removal", "xhl-core 3 MiB", "xhl-core 300 MiB"}) {
      const std::string name = label;
      if (g_flushes.contains(name))
        quol::bench::print_flushes(name, g_results.peak_mb[name], g_flushes[name]);
    }
    stdfs::remove_all(g_fixture->root);
  }
  return 0;
}
