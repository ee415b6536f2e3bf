// Content digest of a mod-sized tree on one thread, against the command-line SHA-256 tools.
//
// Generates about 1 GiB in 5,000 files (50 folders of 100 files, sizes cycling through 4 KiB,
// 64 KiB, 200 KiB and 590 KiB) under $TMPDIR or /tmp, then times, in the same run and over the
// same files: `hash::folder_content_digest`, `sha256sum` and `openssl dgst -sha256` (each tool run
// once over the whole file list through xargs). All three read from the page cache, since the
// tree was just written. The best wall time of each is compared at the end; the tree is deleted.
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/random.hpp"
#include "manage/foundation/hash.hpp"

namespace {

namespace fs = quol::host::fs;
namespace stdfs = std::filesystem;

constexpr int kFolders = 50;
constexpr int kFilesPerFolder = 100;
constexpr std::size_t kSizes[] = {4 << 10, 64 << 10, 200 << 10, 590 << 10};

struct Tree {
  stdfs::path root;
  stdfs::path list;  // NUL-separated file names relative to root, for xargs -0
  std::uint64_t bytes = 0;

  Tree() {
    const char* base = std::getenv("TMPDIR");
    root = stdfs::path(base && *base ? base : "/tmp") /
           fmt::format("quol-bench-digest-{}", quol::host::random::hex(12).value());
    list = root.string() + ".list";
    // Incompressible, varied content: one random megabyte, sliced at moving offsets.
    std::vector<std::byte> noise(1 << 20);
    quol::host::random::fill(noise).value();
    std::string names;
    for (int d = 0; d < kFolders; ++d) {
      const stdfs::path folder = root / fmt::format("folder{:02}", d);
      fs::create_dirs(folder).value();
      for (int f = 0; f < kFilesPerFolder; ++f) {
        const int n = d * kFilesPerFolder + f;
        const std::size_t size = kSizes[n % 4];
        const std::string name = fmt::format("folder{:02}/file{:03}.pak", d, f);
        auto fd = fs::open_write(root / name, fs::Create::Exclusive).value();
        std::size_t offset = (static_cast<std::size_t>(n) * 7919) % (noise.size() / 2);
        for (std::size_t left = size; left > 0;) {
          const std::size_t chunk = std::min(left, noise.size() - offset);
          fs::write_all(fd.get(), std::span(noise).subspan(offset, chunk)).value();
          left -= chunk;
          offset = 0;
        }
        bytes += size;
        names += name;
        names.push_back('\0');
      }
    }
    auto fd = fs::open_write(list, fs::Create::Exclusive).value();
    fs::write_all(fd.get(), names).value();
  }
  ~Tree() {
    (void)fs::remove_tree(root);
    (void)fs::remove_file(list);
  }
};

std::map<std::string, double> g_best_seconds;

// Runs the body once per iteration, keeps the best wall time under `name`.
template <typename Body>
void timed(benchmark::State& state, const Tree& tree, const std::string& name, Body body) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!body()) {
      state.SkipWithError("the command failed");
      break;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    auto [it, inserted] = g_best_seconds.try_emplace(name, seconds);
    if (!inserted && seconds < it->second)
      it->second = seconds;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree.bytes));
}

bool run_tool(const Tree& tree, std::string_view tool) {
  // The paths are ours (a random hex name under the temporary folder), quoted all the same.
  const std::string command = fmt::format("cd '{}' && xargs -0 -n 100000 {} < '{}' > /dev/null",
                                          tree.root.string(), tool, tree.list.string());
  return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  Tree tree;
  std::string digest;

  std::vector<benchmark::internal::Benchmark*> benchmarks;
  benchmarks.push_back(
      benchmark::RegisterBenchmark("folder_content_digest", [&](benchmark::State& state) {
        timed(state, tree, "digest", [&] {
          auto result = quol::hash::folder_content_digest(tree.root);
          digest = result ? *result : result.error().message;
          return result.has_value();
        });
      }));
  benchmarks.push_back(benchmark::RegisterBenchmark("sha256sum", [&](benchmark::State& state) {
    timed(state, tree, "sha256sum", [&] { return run_tool(tree, "sha256sum"); });
  }));
  benchmarks.push_back(
      benchmark::RegisterBenchmark("openssl_dgst_sha256", [&](benchmark::State& state) {
        timed(state, tree, "openssl", [&] { return run_tool(tree, "openssl dgst -sha256"); });
      }));
  for (auto* b : benchmarks)
    b->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  fmt::print("tree: {} files, {:.2f} GiB; digest {}\n", kFolders * kFilesPerFolder,
             static_cast<double>(tree.bytes) / (1 << 30), digest);
  const double ours = g_best_seconds["digest"];
  for (const char* tool : {"sha256sum", "openssl"}) {
    if (g_best_seconds.contains(tool) && ours > 0) {
      fmt::print("digest / {}: {:.3f} s / {:.3f} s = {:.2f}x\n", tool, ours, g_best_seconds[tool],
                 ours / g_best_seconds[tool]);
    }
  }
  return 0;
}
