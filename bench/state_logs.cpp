// The log views of a game folder against the command-line tools that do the same work.
//
// - `logs::read_log_window` in tail mode (default 256 KiB window) on a 1 MiB log and on a 1 GiB
//   log that is sparse below its last MiB: the two times should match (the window never reads
//   more than its size), and both should stay within `tail -c 262144` of the same file.
// - `logs::summarize_last_boot` of a generated 64 MiB `quol.log` without a start line (so every
//   line is parsed; framework-form lines, a tenth of them errors or warnings), mapped from disk in
//   a child process, against mawk counting the error and warning lines of the same file. The file
//   is mapped rather than read into a string: on a virtual machine the page faults of a fresh
//   64 MiB buffer alone cost a few times mawk's whole run, which reads through a small buffer.
// - `inventory::list_game_folder_mods` of a game folder holding 2,000 mod items spread over its
//   loader folders (at most 512 in each; about 500 MB, mostly DLLs), in a child process so that
//   the identification cache starts empty, against `sha256sum` of the same DLLs.
//   QUOL_BENCH_INVENTORY_MB sets the total DLL size (default 500). Run it on one core
//   (`taskset -c N scripts/bench state_logs`): DLLs are mapped, and on a virtual machine the
//   unmapping of a process that wandered over several cores waits for every core's TLB flush.
// Peak resident memory is reported for the child runs. Files go under $TMPDIR or /tmp and are
// deleted at the end.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "command_bench.hpp"
#include "host/fs.hpp"
#include "host/mapped_file.hpp"
#include "host/random.hpp"
#include "manage/state/boot_log.hpp"
#include "manage/state/inventory.hpp"
#include "manage/state/logs.hpp"
#include "support/pe_build.hpp"

namespace {

namespace fs = quol::host::fs;
namespace stdfs = std::filesystem;
namespace bench = quol::bench;

constexpr std::size_t kMiB = 1 << 20;

std::string log_lines(std::size_t size, std::mt19937_64& rng) {
  static const char* const kTargets[] = {"quol", "quol", "service:quol-ui.dll", "mods", "quol-emf"};
  static const char* const kMessages[] = {
      "side: client",
      "build 1.2.3: verified",
      "tick: new world 0x7ff6 started",
      "service web v2.1.0: available",
      "ui: swapchain 1920x1080 format 44",
      "hook on Present: it now leads into overlay.dll: ok",
      "loaded mod example-mod 1.0.4 from mods/example-mod",
      "config value gameplay.speed = 1.25",
      "boot complete in 1432 ms",
  };
  std::string text;
  text.reserve(size + 256);
  while (text.size() < size) {
    const unsigned pick = static_cast<unsigned>(rng() % 20);
    const char level = pick == 0 ? 'E' : pick == 1 ? 'W' : 'I';
    text += fmt::format("[{} 2026-12-14 12:{:02}:{:02}.{:03}] [{}] {}\n", level, rng() % 60,
                        rng() % 60, rng() % 1000, kTargets[rng() % 5], kMessages[rng() % 9]);
  }
  text.resize(text.rfind('\n', size - 1) + 1);
  return text;
}

struct Files {
  stdfs::path root;
  stdfs::path small;   // 1 MiB log
  stdfs::path sparse;  // 1 GiB, only its last MiB written
  stdfs::path big;     // about 64 MiB of log lines, no start line
  std::uint64_t big_bytes = 0;

  Files() {
    const char* base = std::getenv("TMPDIR");
    root = stdfs::path(base && *base ? base : "/tmp") /
           fmt::format("quol-bench-state-logs-{}", quol::host::random::hex(12).value());
    fs::create_dirs(root).value();
    std::mt19937_64 rng(1214);
    const std::string tail = log_lines(kMiB, rng);
    small = root / "small.log";
    std::ofstream(small, std::ios::binary) << tail;
    sparse = root / "sparse.log";
    {
      auto fd = fs::open_write(sparse, fs::Create::Exclusive).value();
      fs::write_all_at(fd.get(), (std::uint64_t{1} << 30) - tail.size(),
                       std::as_bytes(std::span(tail.data(), tail.size())))
          .value();
    }
    big = root / "quol.log";
    const std::string text = log_lines(64 * kMiB - 4096, rng);
    big_bytes = text.size();
    std::ofstream(big, std::ios::binary) << text;
  }
  ~Files() { (void)fs::remove_tree(root); }
};

// A game folder with 2,000 mod items: DLL files in the folders that take them, and folders
// holding one DLL and a manifest in the others; every DLL a distinct 64-bit image.
struct GameFolder {
  stdfs::path game;
  std::vector<std::string> dlls;  // every DLL, for sha256sum
  std::uint64_t dll_bytes = 0;

  explicit GameFolder(const stdfs::path& root) : game(root / "game") {
    fs::create_dirs(game).value();
    std::ofstream(game / "enshrouded.exe") << "exe";
    const std::size_t total = bench::env_size("QUOL_BENCH_INVENTORY_MB", 500) * kMiB;
    struct Spread {
      const char* folder;
      int count;
      bool dll_files;  // DLL files; else folders holding a DLL
      std::vector<std::string> exports;
    };
    const Spread spread[] = {
        {"emf/mods", 400, true, {}},
        {"mods", 400, true, {"FlameStartRuntime"}},
        {"shroudlink_mods", 400, true, {"shroudlink_mod_v2"}},
        {"quol/plugins", 300, true, {}},
        {"greeneye", 300, false, {"GreeneyeModStart"}},
        {"quol/native", 200, false, {}},
    };
    const std::size_t per_dll = total / 2000;
    std::mt19937_64 rng(2000);
    std::string payload(per_dll, '\0');
    for (const Spread& s : spread) {
      for (int n = 0; n < s.count; ++n) {
        for (char& c : payload)
          c = static_cast<char>(rng());
        const std::string image = quol::test::dll_image(s.exports, payload);
        stdfs::path dll;
        if (s.dll_files) {
          dll = game / s.folder / fmt::format("mod{:04}.dll", n);
        } else {
          const stdfs::path item = game / s.folder / fmt::format("mod{:04}", n);
          dll = item / fmt::format("mod{:04}.dll", n);
          fs::create_dirs(item).value();
          if (std::string_view(s.folder) == "quol/native")
            std::ofstream(item / "native.json") << fmt::format(
                R"({{"id": "mod{:04}", "version": "1.0.0", "dlls": ["mod{:04}.dll"]}})", n, n);
        }
        fs::create_dirs(dll.parent_path()).value();
        std::ofstream(dll, std::ios::binary) << image;
        dlls.push_back(dll.string());
        dll_bytes += image.size();
      }
    }
  }
};

bench::Results g_results;

void window_in_process(benchmark::State& state, const stdfs::path& path, const std::string& name) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto window = quol::logs::read_log_window(path, std::nullopt);
    if (!window) {
      state.SkipWithError(window.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(window->text.data());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    auto& best = g_results.best_seconds[name];
    if (best == 0 || seconds < best)
      best = seconds;
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  Files files;
  quol::logs::QuolLogSummary summary;

  std::vector<benchmark::internal::Benchmark*> many;
  std::vector<benchmark::internal::Benchmark*> few;
  many.push_back(benchmark::RegisterBenchmark("read_log_window/tail/1MiB", [&](auto& state) {
    window_in_process(state, files.small, "window 1 MiB");
  }));
  many.push_back(benchmark::RegisterBenchmark("read_log_window/tail/1GiB_sparse", [&](auto& state) {
    window_in_process(state, files.sparse, "window 1 GiB");
  }));
  few.push_back(benchmark::RegisterBenchmark("read_log_window/tail/1GiB_sparse/child", [&](auto& state) {
    for (auto _ : state) {
      bench::record(state, g_results, "window child", bench::run_in_child([&] {
        return quol::logs::read_log_window(files.sparse, std::nullopt) ? 0 : 1;
      }));
    }
  }));
  few.push_back(benchmark::RegisterBenchmark("tail_c_262144/1GiB_sparse", [&](auto& state) {
    bench::measure(state, g_results, "tail -c",
                   [&] { return std::vector<std::string>{"tail", "-c", "262144", files.sparse}; });
  }));
  few.push_back(benchmark::RegisterBenchmark("summarize_last_boot/64MiB", [&](auto& state) {
    for (auto _ : state) {
      bench::record(state, g_results, "summary", bench::run_in_child([&] {
        auto mapped = fs::map_read(files.big);
        if (!mapped)
          return 1;
        const auto bytes = mapped->bytes();
        summary = quol::logs::summarize_last_boot(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return summary.start_seen || !mapped->intact() ? 1 : 0;
      }));
    }
  }));
  few.push_back(benchmark::RegisterBenchmark("mawk_count/64MiB", [&](auto& state) {
    bench::measure(state, g_results, "mawk", [&] {
      return std::vector<std::string>{"mawk", R"(/^\[E /{e++} /^\[W /{w++} END{print e, w})",
                                      files.big};
    });
  }));
  GameFolder game(files.root);
  quol::GameInstall install;
  install.id = "bench";
  install.path = game.game;
  install.platform = quol::Platform::Proton;
  const quol::Profile profile;
  std::size_t entries = 0;
  few.push_back(benchmark::RegisterBenchmark("list_game_folder_mods/2000", [&](auto& state) {
    for (auto _ : state) {
      bench::record(state, g_results, "inventory", bench::run_in_child([&] {
        const auto inventory = quol::inventory::list_game_folder_mods(
            install, files.root / "no-data", profile);
        return inventory.entries.size() == game.dlls.size() ? 0 : 1;
      }));
    }
    entries =
        quol::inventory::list_game_folder_mods(install, files.root / "no-data", profile)
            .entries.size();
  }));
  few.push_back(benchmark::RegisterBenchmark("sha256sum/2000_dlls", [&](auto& state) {
    bench::measure(state, g_results, "sha256sum", [&] {
      std::vector<std::string> argv{"sha256sum"};
      argv.insert(argv.end(), game.dlls.begin(), game.dlls.end());
      return argv;
    });
  }));
  for (auto* b : many)
    b->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
  for (auto* b : few)
    b->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  auto& best = g_results.best_seconds;
  fmt::print("window: 1 GiB sparse / 1 MiB: {:.1f} us / {:.1f} us = {:.2f}x (goal: within 10%)\n",
             best["window 1 GiB"] * 1e6, best["window 1 MiB"] * 1e6,
             g_results.ratio("window 1 GiB", "window 1 MiB"));
  fmt::print("window child / tail -c 262144: {:.2f} ms / {:.2f} ms = {:.2f}x (goal: at most 1x)\n",
             best["window child"] * 1e3, best["tail -c"] * 1e3,
             g_results.ratio("window child", "tail -c"));
  fmt::print("summary / mawk over {:.1f} MiB: {:.3f} s / {:.3f} s = {:.2f}x (goal: at most 2x)\n",
             static_cast<double>(files.big_bytes) / kMiB, best["summary"], best["mawk"],
             g_results.ratio("summary", "mawk"));
  fmt::print("inventory / sha256sum over {} items, {:.1f} MB of DLLs: {:.3f} s / {:.3f} s = {:.2f}x "
             "(goal: at most 1.5x)\n",
             entries, static_cast<double>(game.dll_bytes) / 1e6, best["inventory"],
             best["sha256sum"], g_results.ratio("inventory", "sha256sum"));
  for (const char* name : {"window child", "tail -c", "summary", "mawk", "inventory", "sha256sum"})
    fmt::print("peak memory {}: {:.1f} MB\n", name, g_results.peak_mb[name]);
  return 0;
}
