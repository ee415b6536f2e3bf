// `quolctl report --dir <game> --out r.zip` of a game folder of about 1 GB: eight 100 MB files
// in `quol/state`, three 50 MB Greeneye loader logs, 5,000 files of 4 KB in `mods`, and a 20 MB
// launcher log in the data folder. The report reads only bounded slices (the first 1 MiB of a
// copy, the last 64 or 192 KiB of a log), so the large files are written for real only where
// they are read (their first 2 MiB and last 1 MiB) and sparse in between.
//
// Against `zip -q -r -6` of the archive's own entries, unpacked: compressing what the report
// holds is the floor of its work (goal: at most 1.5x, best of 3). A second game folder with every
// large file 4x larger shows that the peak memory stays flat (the same within a few MB). The
// bytes the report reads (`rchar` of /proc/self/io) are printed for the library's run of the
// same report in a child process. Each command runs as a child process; its wall time is the
// benchmark time and its peak resident memory the "peak_rss_mb" counter. Files go under $TMPDIR
// or /tmp and are deleted at the end.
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
#include "manage/report/archive.hpp"
#include "manage/report/build.hpp"

namespace {

namespace fs = std::filesystem;
namespace bench = quol::bench;

constexpr std::size_t kMB = 1000 * 1000;
constexpr std::size_t kMiB = 1 << 20;

struct Fixture {
  fs::path root;
  std::string quolctl;
  fs::path games[2];  // scale 1 and scale 4
  fs::path data[2];
};

Fixture* g_fixture = nullptr;
bench::Results g_results;

const std::vector<std::string> kWords = {
    "[I 2026-12-14 12:00:01.123] [quol] ", "loaded mod example ", "{\"id\": \"mod\", ",
    "\"enabled\": true, ", "hook on Present ok\n", "\"version\": \"1.0.4\"},\n", "warning: ",
    "C:\\\\users\\\\steamuser\\\\AppData ", "0x7ff6a1b2c3d4 ", "\n"};

// `size` bytes of text: the words in random order (state files and logs are text; random bytes
// would each grow into a 3-byte U+FFFD in the report).
void write_text(const fs::path& path, std::size_t size, std::mt19937_64& rng) {
  std::string data;
  data.reserve(size + 64);
  while (data.size() < size)
    data += kWords[rng() % kWords.size()];
  data.resize(size);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
}

// A file of `size` bytes whose first 2 MiB and last 1 MiB are generated text and whose middle
// is a hole.
void write_large(const fs::path& path, std::size_t size, std::mt19937_64& rng) {
  const std::size_t head = std::min(size, 2 * kMiB);
  write_text(path, head, rng);
  if (size <= head)
    return;
  const fs::path tail = path.string() + ".tail";
  const std::size_t tail_size = std::min(size - head, kMiB);
  write_text(tail, tail_size, rng);
  fs::resize_file(path, size - tail_size);
  std::ifstream in(tail, std::ios::binary);
  std::ofstream(path, std::ios::binary | std::ios::app) << in.rdbuf();
  fs::remove(tail);
}

void make_game(const fs::path& game, const fs::path& data, std::size_t scale,
               std::mt19937_64& rng) {
  bench::write_generated(game / "enshrouded.exe", 4096, rng, kWords);
  for (int i = 0; i < 8; ++i)
    write_large(game / fmt::format("quol/state/state-{}.json", i), 100 * kMB * scale, rng);
  for (const char* log :
       {"quol/logs/greeneye-loader.log", "greeneye/loader.log", "greeneye/loader.second-copy.log"})
    write_large(game / log, 50 * kMB * scale, rng);
  for (int i = 0; i < 5000; ++i)
    bench::write_generated(game / fmt::format("mods/mod-{:02}/file-{:04}.txt", i / 100, i), 4096,
                           rng, kWords);
  write_large(data / "logs/launcher.log", 20 * kMB * scale, rng);
}

std::vector<std::string> report_argv(const Fixture& f, int which) {
  return {"env", fmt::format("QUOL_DATA_DIR={}", f.data[which].string()), f.quolctl, "report",
          "--dir", f.games[which].string(), "--out", fmt::format("r{}.zip", which)};
}

void BM_Report(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  const int which = static_cast<int>(state.range(0));
  bench::measure(state, g_results, which == 0 ? "report" : "report 4x",
                 [&] { return report_argv(f, which); }, f.root);
}

void BM_Zip(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  const fs::path unpacked = f.root / "unpacked";
  if (!fs::exists(unpacked)) {
    bench::run(report_argv(f, 0), f.root);
    bench::run({"unzip", "-q", "-o", (f.root / "r0.zip").string(), "-d", unpacked.string()});
  }
  bench::measure(
      state, g_results, "zip -6", [&] {
        return std::vector<std::string>{"zip", "-q", "-r", "-6", (f.root / "base.zip").string(),
                                        "."};
      },
      unpacked, [&] { fs::remove(f.root / "base.zip"); });
}

// The bytes a report of the scale-1 folder reads, from the library's own run in a child.
std::uint64_t bytes_read(const Fixture& f) {
  const fs::path out = f.root / "rchar.txt";
  bench::run_in_child([&] {
    quol::report::ReportOptions options;
    options.tool = "bench";
    options.data_folder = f.data[0];
    options.game_folder = f.games[0];
    const auto finished = quol::report::build_support_report(options);
    if (!quol::report::write_report_zip(finished, f.root / "rchar.zip"))
      return 1;
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
      if (key == "rchar:") {
        std::ofstream(out) << value;
        return 0;
      }
    }
    return 1;
  });
  std::uint64_t value = 0;
  std::ifstream(out) >> value;
  return value;
}

// Whether the unpacked archive keeps its caps: every copy at most 1 MiB and its note, all
// collected entries at most 6 MiB and their notes.
bool caps_hold(const fs::path& unpacked) {
  constexpr std::uint64_t kNote = 64;
  std::uint64_t total = 0;
  bool ok = true;
  for (const auto& entry : fs::recursive_directory_iterator(unpacked)) {
    if (!entry.is_regular_file())
      continue;
    const std::string name = fs::relative(entry.path(), unpacked).generic_string();
    if (name == "summary.txt" || name == "report.json")
      continue;
    total += entry.file_size();
    if (name.starts_with("game/quol/state/") && entry.file_size() > kMiB + kNote)
      ok = false;
  }
  fmt::print("collected entries: {} bytes\n", total);
  return ok && total <= 6 * kMiB + 16 * kNote;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture f;
  f.quolctl = std::getenv("QUOLCTL") ? std::getenv("QUOLCTL") : "quolctl";
  f.root = fs::temp_directory_path() / fmt::format("quol-bench-report-{}", ::getpid());
  std::mt19937_64 rng(7);
  for (int which = 0; which < 2; ++which) {
    f.games[which] = f.root / fmt::format("home/game-{}", which);
    f.data[which] = f.root / fmt::format("data-{}", which);
    make_game(f.games[which], f.data[which], which == 0 ? 1 : 4, rng);
  }
  fs::create_directories(f.root / "steam");
  ::setenv("HOME", (f.root / "home").c_str(), 1);
  ::setenv("QUOL_STEAM_ROOTS", (f.root / "steam").c_str(), 1);
  g_fixture = &f;
  for (int which = 0; which < 2; ++which) {
    benchmark::RegisterBenchmark(which == 0 ? "report" : "report_4x", BM_Report)
        ->Arg(which)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("zip_6", BM_Zip)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  auto& best = g_results.best_seconds;
  auto& peak = g_results.peak_mb;
  fmt::print("report / zip -6: {:.2f}x (best {:.3f}s vs {:.3f}s; goal at most 1.5x)\n",
             g_results.ratio("report", "zip -6"), best["report"], best["zip -6"]);
  fmt::print("peak memory: {:.1f} MB, with 4x larger files {:.1f} MB\n", peak["report"],
             peak["report 4x"]);
  fmt::print("caps (1 MiB per copy, 6 MiB in all): {}\n",
             caps_hold(f.root / "unpacked") ? "hold" : "BROKEN");
  fmt::print("bytes read by one report (rchar): {}\n", bytes_read(f));
  std::error_code ec;
  fs::remove_all(f.root, ec);
  benchmark::Shutdown();
  return 0;
}
