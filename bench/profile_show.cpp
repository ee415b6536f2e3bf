// `quolctl profile show` of a profile of 2,000 Quol mods (one in ten for the server side, every
// second one depending on the one before) and 200 native mods (each its native.json and one
// 1 MiB DLL), against one `jq -c .` run over the same manifest files followed by `sha256sum` of
// the native mods' DLLs: reading every manifest and every DLL once is the floor of the work. Each
// side runs as a child process; its wall time is the benchmark time and its peak resident memory
// the "peak_rss_mb" counter. The ratio is printed at the end (goal: at most 1.5x).
//
// QUOL_BENCH_QUOL and QUOL_BENCH_NATIVE change the counts (defaults 2000 and 200).
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_bench.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/records/profile_records.hpp"
#include "support/pe_build.hpp"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path root;
  fs::path data;
  std::string quolctl;
  std::vector<std::string> manifests;  // every manifest file, in profile order
  std::vector<std::string> dlls;       // every native mod's DLL
};

Fixture* g_fixture = nullptr;
quol::bench::Results g_results;

// A library item folder of the data folder with a made-up digest of its own; its profile entry.
quol::ProfileMod put_item(const fs::path& data, std::string_view kind, std::string id,
                          std::size_t n, fs::path& folder) {
  const std::string hash = fmt::format("qdh1:{:064x}", n);
  folder = quol::hash::library_item_dir(data, kind, id, "1.0.0", hash).value();
  fs::create_directories(folder);
  return quol::ProfileMod{std::move(id), "1.0.0", hash, true};
}

Fixture make_fixture() {
  Fixture f;
  f.quolctl = std::getenv("QUOLCTL") ? std::getenv("QUOLCTL") : "quolctl";
  f.root = fs::temp_directory_path() / fmt::format("quol-bench-profile-{}", ::getpid());
  f.data = f.root / "data";
  const std::size_t quol_count = quol::bench::env_size("QUOL_BENCH_QUOL", 2000);
  const std::size_t native_count = quol::bench::env_size("QUOL_BENCH_NATIVE", 200);
  quol::Profile profile;
  profile.id = "bench";
  profile.name = "Bench";
  profile.created = profile.updated = "2025-01-01T00:00:00Z";
  std::size_t n = 0;
  for (std::size_t i = 0; i < quol_count; ++i) {
    fs::path folder;
    const std::string id = fmt::format("mod-{:05}", i);
    profile.mods.quol.push_back(put_item(f.data, "quol", id, ++n, folder));
    std::string dependencies;
    if (i % 2 == 1)
      dependencies = fmt::format(R"(, "dependencies": {{"mod-{:05}": ">=1.0.0"}})", i - 1);
    std::ofstream(folder / "quol.mod.json")
        << fmt::format(R"({{"id": "{}", "version": "1.0.0", "apiVersion": "0.2", "side": "{}"{}}})",
                       id, i % 10 == 0 ? "server" : "both", dependencies);
    f.manifests.push_back((folder / "quol.mod.json").string());
  }
  quol::test::PeSpec spec;
  spec.exports = {"QuolNativeInit"};
  for (std::size_t i = 0; i < native_count; ++i) {
    fs::path folder;
    const std::string id = fmt::format("native-{:04}", i);
    profile.mods.native.push_back(put_item(f.data, "native", id, ++n, folder));
    spec.payload.assign(1 << 20, static_cast<char>('a' + i % 26));
    const std::string dll = quol::test::build_pe(spec).bytes;
    std::ofstream(folder / "mod.dll", std::ios::binary).write(dll.data(), dll.size());
    std::ofstream(folder / "native.json")
        << fmt::format(R"({{"id": "{}", "version": "1.0.0", "dlls": ["mod.dll"], "phase": "{}"}})",
                       id, i % 2 ? "boot" : "early");
    f.manifests.push_back((folder / "native.json").string());
    f.dlls.push_back((folder / "mod.dll").string());
  }
  if (!quol::util::write_profile_json(f.data / "profiles/bench/meta.json", profile))
    throw std::runtime_error("cannot write the profile");
  ::setenv("QUOL_DATA_DIR", f.data.c_str(), 1);
  ::setenv("HOME", (f.root / "home").c_str(), 1);
  return f;
}

void BM_ProfileShow(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  quol::bench::measure(state, g_results, "profile show", [&] {
    return std::vector<std::string>{f.quolctl, "profile", "show", "bench"};
  });
}

void BM_JqAndSha256sum(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  quol::bench::measure(state, g_results, "jq + sha256sum", [&] {
    const std::size_t n = f.manifests.size();
    std::vector<std::string> argv = {
        "bash", "-c",
        fmt::format(R"(jq -c . "${{@:1:{}}}" >/dev/null && sha256sum "${{@:{}}}" >/dev/null)", n,
                    n + 1),
        "bash"};
    argv.insert(argv.end(), f.manifests.begin(), f.manifests.end());
    argv.insert(argv.end(), f.dlls.begin(), f.dlls.end());
    return argv;
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture fixture = make_fixture();
  g_fixture = &fixture;
  benchmark::RegisterBenchmark("profile_show", BM_ProfileShow)
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("jq_and_sha256sum", BM_JqAndSha256sum)
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  auto& best = g_results.best_seconds;
  auto& peak = g_results.peak_mb;
  fmt::print("show / jq + sha256sum: {:.2f}x (best {:.3f}s vs {:.3f}s; peak {:.0f} MB vs {:.0f} MB)\n",
             g_results.ratio("profile show", "jq + sha256sum"), best["profile show"],
             best["jq + sha256sum"], peak["profile show"], peak["jq + sha256sum"]);
  std::error_code ec;
  fs::remove_all(fixture.root, ec);
  benchmark::Shutdown();
  return 0;
}
