// Unpacking a mod archive and storing it as a library item (the import limits' pass over the
// archive, the streamed unpacking, the content digest of the record, and storing with its own
// limits walk and digest check) against `unzip -q` of the archive followed by `sha256sum` of every
// file. The archive is about 500 MB in 5,000 files. Each side runs in a child process; its wall
// time is the benchmark time and its peak resident memory the "peak_rss_mb" counter. The ratio is
// printed at the end.
//
// QUOL_BENCH_MB and QUOL_BENCH_FILES change the size (defaults 500 and 5000).
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "command_bench.hpp"
#include "host/fs.hpp"
#include "manage/formats/zip.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/library/store.hpp"
#include "manage/library/unpack.hpp"

namespace {

namespace stdfs = std::filesystem;
using quol::bench::env_size;

struct Fixture {
  stdfs::path root;
  stdfs::path archive;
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
  f->root = stdfs::temp_directory_path() / fmt::format("quol-bench-library-{}", ::getpid());
  stdfs::create_directories(f->root / "src");
  std::mt19937_64 rng(42);
  std::vector<quol::zip::WriteEntry> entries;
  const std::size_t each = mb * 1024 * 1024 / files;
  for (std::size_t i = 0; i < files; ++i) {
    const std::string name = fmt::format("mod/part{:02}/file{:05}.bin", i % 50, i);
    const stdfs::path path = f->root / "src" / name;
    quol::bench::write_generated(path, each, rng, kWords);
    entries.push_back({.name = name, .bytes = {}, .source = path});
  }
  f->archive = f->root / "mod.zip";
  auto fd = quol::host::fs::open_write(f->archive, quol::host::fs::Create::Truncate);
  if (!fd || !quol::zip::write_archive(fd->get(), std::move(entries), {}, "mod.zip"))
    std::abort();
  stdfs::remove_all(f->root / "src");
  g_fixture = f;
  return *f;
}

void BM_QuolUnpackAndStore(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const stdfs::path data = f.root / "data";
    quol::bench::record(state, g_results, "quol", quol::bench::run_in_child([&] {
                          auto folder = quol::library::unpack_archive(f.archive, data / "library");
                          if (!folder)
                            return 1;
                          quol::records::ImportRecord record;
                          record.kind = quol::ModKind::Quol;
                          record.id = "bench-mod";
                          record.version = "1.0.0";
                          auto digest = quol::hash::folder_content_digest(folder->path());
                          if (!digest)
                            return 2;
                          record.hash = *digest;
                          quol::library::ImportReport report;
                          auto stored = quol::library::store_library_item(data, folder->path(),
                                                                          record, report);
                          return stored && report.imported.size() == 1 ? 0 : 3;
                        }));
    stdfs::remove_all(data);
  }
}

void BM_UnzipAndSha256sum(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const stdfs::path out = f.root / "unzipped";
    const std::string script = fmt::format(
        "unzip -q '{}' -d '{}' && find '{}' -type f -print0 | xargs -0 sha256sum >/dev/null",
        f.archive.string(), out.string(), out.string());
    quol::bench::record(state, g_results, "unzip", quol::bench::run({"/bin/sh", "-c", script}));
    stdfs::remove_all(out);
  }
}

BENCHMARK(BM_QuolUnpackAndStore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UnzipAndSha256sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_results.best_seconds.contains("quol") && g_results.best_seconds.contains("unzip")) {
    fmt::print("unpack and store / unzip and sha256sum: {:.2f}x (best of each)\n",
               g_results.ratio("quol", "unzip"));
  }
  if (g_fixture)
    stdfs::remove_all(g_fixture->root);
  return 0;
}
