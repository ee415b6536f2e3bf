// Discovery of the game's Steam installs, which runs at the start of many commands.
//
// Builds, under $TMPDIR or /tmp, 20 Steam roots and 30 more library folders (50 libraries in all:
// each root is a library and lists itself and three of the others in libraryfolders.vdf, so every
// extra library is reached from two roots) holding 2,000 app manifests, 40 per library. The client
// is installed in two libraries and the dedicated server in one. Times the whole discovery from the
// root list: `steam::steam_roots_from` then `game::find_steam_game_installs`. It must stay well
// under 50 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/random.hpp"
#include "manage/game/game_install.hpp"
#include "manage/game/steam.hpp"

namespace {

using namespace quol;
namespace stdfs = std::filesystem;

constexpr int kRoots = 20;
constexpr int kExtraLibraries = 30;
constexpr int kManifestsPerLibrary = 40;

void write(const stdfs::path& path, std::string_view text) {
  host::fs::create_dirs(path.parent_path()).value();
  auto fd = host::fs::open_write(path, host::fs::Create::Truncate).value();
  host::fs::write_all(fd.get(), text).value();
}

void write_manifest(const stdfs::path& library, std::uint32_t app_id, std::string_view installdir) {
  write(library / fmt::format("steamapps/appmanifest_{}.acf", app_id),
        fmt::format("\"AppState\"\n{{\n\t\"appid\"\t\t\"{}\"\n\t\"Universe\"\t\t\"1\"\n"
                    "\t\"name\"\t\t\"App {}\"\n\t\"StateFlags\"\t\t\"4\"\n"
                    "\t\"installdir\"\t\t\"{}\"\n\t\"buildid\"\t\t\"1234567\"\n"
                    "\t\"SizeOnDisk\"\t\t\"1000000\"\n}}\n",
                    app_id, app_id, installdir));
}

struct Tree {
  stdfs::path base;
  std::string root_list;

  Tree() {
    const char* tmp = std::getenv("TMPDIR");
    base = stdfs::path(tmp && *tmp ? tmp : "/tmp") /
           fmt::format("quol-bench-discovery-{}", host::random::hex(12).value());
    std::vector<stdfs::path> libraries;
    for (int r = 0; r < kRoots; ++r)
      libraries.push_back(base / fmt::format("root{:02}", r));
    for (int l = 0; l < kExtraLibraries; ++l)
      libraries.push_back(base / fmt::format("library{:02}", l));
    for (int r = 0; r < kRoots; ++r) {
      std::string vdf = fmt::format("\"libraryfolders\"\n{{\n\t\"0\"\n\t{{\n\t\t\"path\"\t\t\"{}\"\n\t}}\n",
                                    libraries[r].native());
      for (int k = 0; k < 3; ++k) {
        const stdfs::path& extra = libraries[kRoots + (r * 3 + k) % kExtraLibraries];
        vdf += fmt::format("\t\"{}\"\n\t{{\n\t\t\"path\"\t\t\"{}\"\n\t\t\"label\"\t\t\"\"\n\t}}\n",
                           k + 1, extra.native());
      }
      write(libraries[r] / "steamapps/libraryfolders.vdf", vdf + "}\n");
      root_list += (r ? ":" : "") + libraries[r].native();
    }
    std::uint32_t next_id = 100000;
    for (std::size_t l = 0; l < libraries.size(); ++l) {
      int written = 0;
      if (l == 3 || l == kRoots + 7) {
        write_manifest(libraries[l], game::kClientAppId, "Enshrouded");
        write(libraries[l] / "steamapps/common/Enshrouded/enshrouded.exe", "MZ");
        ++written;
      }
      if (l == kRoots + 12) {
        write_manifest(libraries[l], game::kServerAppId, "EnshroudedServer");
        write(libraries[l] / "steamapps/common/EnshroudedServer/enshrouded_server.exe", "MZ");
        ++written;
      }
      for (; written < kManifestsPerLibrary; ++written) {
        write_manifest(libraries[l], next_id, fmt::format("App{}", next_id));
        next_id += 10;
      }
    }
  }
  ~Tree() { (void)host::fs::remove_tree(base); }
};

void BM_DiscoverSteamInstalls(benchmark::State& state) {
  Tree tree;
  std::size_t found = 0;
  for (auto _ : state) {
    auto roots = steam::steam_roots_from(tree.root_list, tree.base);
    auto installs = game::find_steam_game_installs(roots);
    found = installs.size();
    benchmark::DoNotOptimize(installs);
  }
  if (found != 3)
    state.SkipWithError(fmt::format("found {} installs instead of 3", found).c_str());
  state.counters["installs"] = static_cast<double>(found);
}
BENCHMARK(BM_DiscoverSteamInstalls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
