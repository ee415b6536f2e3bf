// `quolctl bundle create` against `zip -6 -X -r` of the same files, and `quolctl bundle verify`
// against `unzip -tq` of the bundle, on a generated staging folder of about 200 MB in 2,000 files.
// Each command runs as a child process; its wall time is the benchmark time and its peak
// resident memory is the "peak_rss_mb" counter. The ratios are printed at the end.
//
// QUOL_BENCH_MB and QUOL_BENCH_FILES change the size (defaults 200 and 2000).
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

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path root;
  fs::path stage;
  fs::path out;
  fs::path bundle;
  std::string quolctl;
};

Fixture* g_fixture = nullptr;
std::map<std::string, double> g_best_seconds;
std::map<std::string, double> g_peak_mb;

std::size_t env_size(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? static_cast<std::size_t>(std::stoull(value)) : fallback;
}

// File data that compresses about as well as program files: runs of words from a small
// vocabulary mixed with stretches of random bytes.
void write_generated(const fs::path& path, std::size_t size, std::mt19937_64& rng) {
  static const std::vector<std::string> words = {"Quol",
                                                 "runtime",
                                                 "plugin",
                                                 "hook",
                                                 "native",
                                                 "profile",
                                                 "Enshrouded",
                                                 "server",
                                                 "client",
                                                 "\x00\x00\x00\x00",
                                                 "\x48\x89\x5c\x24",
                                                 "\xe8\x00\x00\x00",
                                                 "mov",
                                                 "call",
                                                 "ret"};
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

Fixture make_fixture() {
  Fixture f;
  f.quolctl = std::getenv("QUOLCTL") ? std::getenv("QUOLCTL") : "quolctl";
  f.root = fs::temp_directory_path() / fmt::format("quol-bench-bundle-{}", ::getpid());
  f.stage = f.root / "stage";
  f.out = f.root / "out";
  const std::size_t total = env_size("QUOL_BENCH_MB", 200) << 20;
  const std::size_t count = env_size("QUOL_BENCH_FILES", 2000);
  std::mt19937_64 rng(42);
  const char* components[] = {"core", "plugins", "tools"};
  for (std::size_t i = 0; i < count; ++i) {
    const char* component = components[i % 3];
    // One file in ten is five times the mean, the others smaller, keeping the total.
    const std::size_t mean = total / count;
    const std::size_t size = i % 10 == 0 ? mean * 5 : mean * 5 / 9;
    write_generated(f.stage / component / fmt::format("dir{:02}/file{:05}.bin", i % 37, i), size,
                    rng);
  }
  std::ofstream(f.stage / "quol-runtime.json")
      << R"({"format":1,"quol":"0.2.0-bench","abi":1,"components":{)"
      << R"("core":{"sides":["server","client"]},"plugins":{"sides":["client"]},)"
      << R"("tools":{"sides":["server"],"default":false}}})";
  return f;
}

// Runs a program and waits; returns the wall seconds and the peak resident memory in MB.
std::pair<double, double> run(const std::vector<std::string>& argv, const fs::path& cwd) {
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " failed");
  }
  return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

void measure(benchmark::State& state, const std::string& name,
             const std::function<std::vector<std::string>()>& argv, const fs::path& cwd,
             const std::function<void()>& before = {}) {
  for (auto _ : state) {
    if (before)
      before();
    const auto [seconds, peak] = run(argv(), cwd);
    state.SetIterationTime(seconds);
    state.counters["peak_rss_mb"] = peak;
    auto& best = g_best_seconds[name];
    if (best == 0 || seconds < best)
      best = seconds;
    g_peak_mb[name] = std::max(g_peak_mb[name], peak);
  }
}

void BM_BundleCreate(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  measure(
      state, "bundle create",
      [&] {
        return std::vector<std::string>{f.quolctl, "bundle",      "create",  f.stage.string(),
                                        "--git",   "0123abc",     "--epoch", "1700000001",
                                        "--out",   f.out.string()};
      },
      f.root);
}

void BM_Zip6(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  const fs::path zip = f.root / "zip6.zip";
  measure(
      state, "zip -6",
      [&] { return std::vector<std::string>{"zip", "-6", "-X", "-r", "-q", zip.string(), "."}; },
      f.stage, [&] { fs::remove(zip); });
}

void BM_BundleVerify(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  measure(
      state, "bundle verify",
      [&] {
        return std::vector<std::string>{f.quolctl, "bundle", "verify", f.bundle.string()};
      },
      f.root);
}

void BM_UnzipTq(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  measure(
      state, "unzip -tq",
      [&] {
        return std::vector<std::string>{"unzip", "-tq", f.bundle.string()};
      },
      f.root);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture fixture = make_fixture();
  g_fixture = &fixture;
  run({fixture.quolctl, "bundle", "create", fixture.stage.string(), "--git", "0123abc", "--epoch",
       "1700000001", "--out", fixture.out.string()},
      fixture.root);
  fixture.bundle = fixture.out / "quol-runtime-0.2.0-bench+20231114.0123abc.zip";

  benchmark::RegisterBenchmark("bundle_create", BM_BundleCreate)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("zip_6", BM_Zip6)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("bundle_verify", BM_BundleVerify)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("unzip_tq", BM_UnzipTq)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();

  auto ratio = [](const char* a, const char* b) {
    return g_best_seconds[b] > 0 ? g_best_seconds[a] / g_best_seconds[b] : 0.0;
  };
  fmt::print(
      "create / zip -6:     {:.2f}x (best {:.2f}s vs {:.2f}s; peak {:.0f} MB vs {:.0f} MB)\n",
      ratio("bundle create", "zip -6"), g_best_seconds["bundle create"], g_best_seconds["zip -6"],
      g_peak_mb["bundle create"], g_peak_mb["zip -6"]);
  fmt::print(
      "verify / unzip -tq:  {:.2f}x (best {:.2f}s vs {:.2f}s; peak {:.0f} MB vs {:.0f} MB)\n",
      ratio("bundle verify", "unzip -tq"), g_best_seconds["bundle verify"],
      g_best_seconds["unzip -tq"], g_peak_mb["bundle verify"], g_peak_mb["unzip -tq"]);
  std::error_code ec;
  fs::remove_all(fixture.root, ec);
  benchmark::Shutdown();
  return 0;
}
