// `quolctl bundle install` and `quolctl bundle uninstall` of a runtime bundle of about 200 MB in
// 2,000 files against `unzip -q` of the bundle followed by `cp -a` of its files into a game
// folder. Each command runs as a child process in a private data folder and Steam root; its wall
// time is the benchmark time and its peak resident memory the "peak_rss_mb" counter. The ratios
// are printed at the end.
//
// QUOLCTL names the binary (default: quolctl on PATH); QUOL_BENCH_MB and QUOL_BENCH_FILES change
// the size (defaults 200 and 2000).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/pe_build.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path root;
  fs::path bundle;
  fs::path game;
  std::string quolctl;
};

Fixture* g_fixture = nullptr;
std::map<std::string, double> g_best_seconds;
std::map<std::string, double> g_peak_mb;

std::size_t env_size(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? static_cast<std::size_t>(std::stoull(value)) : fallback;
}

// File data that compresses about as well as program files: words mixed with random bytes.
void write_generated(const fs::path& path, std::size_t size, std::mt19937_64& rng) {
  static const std::vector<std::string> words = {"Quol",   "runtime", "plugin", "hook",
                                                 "native", "profile", "\x48\x89\x5c\x24",
                                                 "call",   "ret"};
  std::string data;
  data.reserve(size);
  while (data.size() < size) {
    if (rng() % 4 == 0) {
      for (int i = 0; i < 64; ++i)
        data.push_back(static_cast<char>(rng()));
    } else {
      data += words[rng() % words.size()];
    }
  }
  data.resize(size);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
}

// Runs a program and waits; returns the wall seconds and the peak resident memory in MB.
std::pair<double, double> run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + " failed");
  return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// A client game folder holding only the game's executable, and an empty data folder.
void fresh_game(const Fixture& f) {
  fs::remove_all(f.game);
  fs::remove_all(f.root / "data");
  fs::create_directories(f.game);
  std::ofstream(f.game / "enshrouded.exe") << "the game";
}

Fixture make_fixture() {
  Fixture f;
  f.quolctl = std::getenv("QUOLCTL") ? std::getenv("QUOLCTL") : "quolctl";
  f.root = fs::temp_directory_path() / fmt::format("quol-bench-install-{}", ::getpid());
  f.game = f.root / "game";
  const fs::path stage = f.root / "stage";
  const std::size_t total = env_size("QUOL_BENCH_MB", 200) << 20;
  const std::size_t count = env_size("QUOL_BENCH_FILES", 2000);
  std::mt19937_64 rng(42);
  for (std::size_t i = 0; i < count; ++i) {
    // One file in ten is five times the mean, the others smaller, keeping the total.
    const std::size_t mean = total / count;
    const std::size_t size = i % 10 == 0 ? mean * 5 : mean * 5 / 9;
    write_generated(stage / "core" / fmt::format("quol/dir{:02}/file{:05}.bin", i % 37, i), size,
                    rng);
  }
  const auto proxy = quol::test::build_pe(
      {.exports = {"QuolProxyInfo"}, .payload = "QuolProxy/3 bench"});
  std::ofstream(stage / "core" / "dinput8.dll", std::ios::binary) << proxy.bytes;
  std::ofstream(stage / "quol-runtime.json")
      << R"({"format":1,"quol":"0.2.0-bench","abi":1,"components":{)"
      << R"("core":{"sides":["server","client"]}}})";
  const fs::path out = f.root / "out";
  run({f.quolctl, "bundle", "create", stage.string(), "--git", "0123abc", "--epoch", "1700000001",
       "--out", out.string()});
  f.bundle = out / "quol-runtime-0.2.0-bench+20231114.0123abc.zip";
  fs::remove_all(stage);
  return f;
}

void measure(benchmark::State& state, const std::string& name,
             const std::vector<std::string>& argv, const std::function<void()>& before) {
  for (auto _ : state) {
    state.PauseTiming();
    before();
    state.ResumeTiming();
    const auto [seconds, peak] = run(argv);
    state.SetIterationTime(seconds);
    state.counters["peak_rss_mb"] = peak;
    auto& best = g_best_seconds[name];
    if (best == 0 || seconds < best)
      best = seconds;
    g_peak_mb[name] = std::max(g_peak_mb[name], peak);
  }
}

void BM_BundleInstall(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  measure(state, "install",
          {f.quolctl, "bundle", "install", f.bundle.string(), "--dir", f.game.string()},
          [&] { fresh_game(f); });
}

void BM_BundleUninstall(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  measure(state, "uninstall", {f.quolctl, "bundle", "uninstall", "--dir", f.game.string()}, [&] {
    fresh_game(f);
    run({f.quolctl, "bundle", "install", f.bundle.string(), "--dir", f.game.string()});
  });
}

void BM_UnzipAndCopy(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  const fs::path unpacked = f.root / "unzipped";
  const std::string script =
      fmt::format("unzip -q '{}' -d '{}' && cp -a '{}/.' '{}'", f.bundle.string(),
                  unpacked.string(), unpacked.string(), f.game.string());
  measure(state, "unzip + cp -a", {"/bin/sh", "-c", script}, [&] {
    fresh_game(f);
    fs::remove_all(unpacked);
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture fixture = make_fixture();
  g_fixture = &fixture;
  // The commands see a private data folder, no Steam libraries and a private home.
  ::setenv("QUOL_DATA_DIR", (fixture.root / "data").c_str(), 1);
  ::setenv("QUOL_STEAM_ROOTS", (fixture.root / "steam").c_str(), 1);
  ::setenv("HOME", (fixture.root / "home").c_str(), 1);

  using Bench = void (*)(benchmark::State&);
  const std::pair<const char*, Bench> benches[] = {{"bundle_install", BM_BundleInstall},
                                                   {"bundle_uninstall", BM_BundleUninstall},
                                                   {"unzip_cp", BM_UnzipAndCopy}};
  for (const auto& [name, fn] : benches) {
    benchmark::RegisterBenchmark(name, fn)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();

  auto line = [](const char* label, const char* a) {
    const double base = g_best_seconds["unzip + cp -a"];
    fmt::print("{} / unzip + cp -a: {:.2f}x (best {:.2f}s vs {:.2f}s; peak {:.0f} MB vs {:.0f} MB)\n",
               label, base > 0 ? g_best_seconds[a] / base : 0.0, g_best_seconds[a], base,
               g_peak_mb[a], g_peak_mb["unzip + cp -a"]);
  };
  line("install  ", "install");
  line("uninstall", "uninstall");
  std::error_code ec;
  fs::remove_all(fixture.root, ec);
  benchmark::Shutdown();
  return 0;
}
