// `quolctl report --dir <game> --out r.zip` of a game folder of about 2 GB: a 100 MB
// `enshrouded.exe`, an install receipt naming two installed files (2 MB and 20 MB) and a
// `quol/profile.json`, eight 100 MB files in `quol/state`, a 400 MB `quol/logs/quol.log`, 70 MB
// proxy, EML and shroudlink logs, ten 4 MB crash reports, three 50 MB Greeneye loader logs,
// twelve Greeneye mod folders of four 5 MB logs, 5,000 files of 4 KB in `mods`, and a 20 MB
// launcher log in the data folder. The report reads only bounded slices (the first 1 MiB of a
// copy, the last 64 KiB, 192 KiB or 1 MiB of a log) and hashes the executable and the receipt's
// files whole, so the large files are written for real only where they are read as slices (their
// first 2 MiB and last 1 MiB) and sparse in between.
//
// Against `zip -q -r -6` of the archive's own entries, unpacked, plus `sha256sum` of the
// executable and the receipt's files: compressing what the report holds and hashing what it
// hashes whole is the floor of its work (goal: at most 1.5x, best of 3). A second game folder
// with every large file 4x larger shows that the peak memory stays flat (the same within a few
// MB). The bytes the report reads (`rchar` of /proc/self/io) are printed for the library's run of
// the same report in a child process. Each command runs as a child process; its wall time is the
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
#include <stdexcept>
#include <string>
#include <vector>

#include "command_bench.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/records/install_records.hpp"
#include "manage/report/archive.hpp"
#include "manage/report/build.hpp"

namespace {

namespace fs = std::filesystem;
namespace bench = quol::bench;

constexpr std::size_t kMB = 1000 * 1000;
constexpr std::size_t kMiB = 1 << 20;
constexpr std::uint64_t kNote = 64;  // room for a note line or the cut note of an entry

// The files the receipt names, hashed whole by the report (and by the reference).
const std::vector<std::pair<std::string, std::size_t>> kReceiptFiles = {
    {"dinput8.dll", 2 * kMB}, {"quol/bin/quol-core.dll", 20 * kMB}};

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

// The install receipt of the files of `kReceiptFiles` (written first), with their digests.
void write_receipt(const fs::path& game) {
  quol::InstallReceipt receipt;
  receipt.format = 1;
  receipt.install_id = "bench";
  receipt.installed = "2026-12-14T10:00:00Z";
  receipt.runtime.version = "0.2.0";
  receipt.runtime.components = {"core"};
  for (const auto& [path, size] : kReceiptFiles) {
    const auto digest = quol::hash::sha256_file(game / path);
    if (!digest)
      throw std::runtime_error("hashing a receipt file failed");
    receipt.files.push_back(quol::ReceiptFile{path, digest->sha256, digest->size, "core", false});
  }
  if (!quol::util::write_json(game / "quol/.install.json", receipt))
    throw std::runtime_error("writing the receipt failed");
}

void make_game(const fs::path& game, const fs::path& data, std::size_t scale,
               std::mt19937_64& rng) {
  write_large(game / "enshrouded.exe", 100 * kMB * scale, rng);
  for (const auto& [path, size] : kReceiptFiles)
    bench::write_generated(game / path, size, rng, kWords);
  write_receipt(game);
  std::ofstream(game / "quol/profile.json")
      << R"({"format": 1, "id": "bench", "generation": 3, "mods": {"quol": [], "native": [],
             "emf": [], "plugin": []}})";
  write_large(game / "quol/logs/quol.log", 400 * kMB * scale, rng);
  for (const char* log : {"quol/logs/proxy.log", "quol/logs/eml.log", "shroudlink_client.log"})
    write_large(game / log, 70 * kMB * scale, rng);
  for (int i = 0; i < 10; ++i)
    write_large(game / fmt::format("quol/crash-reports/crash-{:02}.txt", i), 4 * kMB * scale, rng);
  for (int mod = 0; mod < 12; ++mod) {
    const fs::path folder = game / fmt::format("greeneye/mod-{:02}", mod);
    bench::write_generated(folder / "mod.json", 64, rng, kWords);
    for (const char* log : {"a.log", "b.log", "c.log", "d.log"})
      write_large(folder / log, 5 * kMB * scale, rng);
  }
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
  // The archive's entries compressed, then what the report hashes whole.
  std::string command = fmt::format("zip -q -r -6 '{}' . && sha256sum '{}'",
                                    (f.root / "base.zip").string(),
                                    (f.games[0] / "enshrouded.exe").string());
  for (const auto& [path, size] : kReceiptFiles)
    command += fmt::format(" '{}'", (f.games[0] / path).string());
  command += " >/dev/null";
  bench::measure(
      state, g_results, "zip -6 + sha256sum",
      [&] { return std::vector<std::string>{"sh", "-c", command}; }, unpacked,
      [&] { fs::remove(f.root / "base.zip"); });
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

// The limit of one collected entry by its name (before its note or cut note).
std::uint64_t entry_limit(const std::string& name) {
  constexpr std::uint64_t kKiB = 1024;
  if (name.starts_with("game/quol/crash-reports/") || name.starts_with("greeneye-mods/") ||
      name.starts_with("game/greeneye/") || name == "game/quol/logs/greeneye-loader.log")
    return 64 * kKiB;
  if (name == "game/quol/logs/proxy.log" || name == "game/quol/logs/eml.log" ||
      name == "game/shroudlink_client.log" || name == "launcher/launcher.log")
    return 192 * kKiB;
  if (name.starts_with("game/"))
    return kMiB;  // the copies and quol.log's tail
  return 6 * kMiB;  // the listings: only the report's budget
}

// Whether the unpacked archive keeps its caps: every entry within its own limit and its note
// (a copy 1 MiB, quol.log's tail 1 MiB, the other logs 192 KiB, a crash report and a Greeneye
// log 64 KiB), all collected entries at most 6 MiB and a note each.
bool caps_hold(const fs::path& unpacked) {
  std::uint64_t total = 0;
  std::uint64_t entries = 0;
  bool ok = true;
  for (const auto& entry : fs::recursive_directory_iterator(unpacked)) {
    if (!entry.is_regular_file())
      continue;
    const std::string name = fs::relative(entry.path(), unpacked).generic_string();
    if (name == "summary.txt" || name == "report.json")
      continue;
    ++entries;
    total += entry.file_size();
    if (entry.file_size() > entry_limit(name) + kNote) {
      fmt::print("over its cap: {} ({} bytes)\n", name, entry.file_size());
      ok = false;
    }
  }
  fmt::print("collected entries: {} ({} bytes)\n", entries, total);
  return ok && total <= 6 * kMiB + entries * kNote;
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
  fmt::print(
      "report / (zip -6 + sha256sum): {:.2f}x (best {:.3f}s vs {:.3f}s; goal at most 1.5x)\n",
      g_results.ratio("report", "zip -6 + sha256sum"), best["report"], best["zip -6 + sha256sum"]);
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
