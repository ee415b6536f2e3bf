// What the benchmarks that time whole commands share: sizes taken from the environment, generated
// file data that compresses about as well as program files, running a program or a piece of work
// as a child process (wall time and peak resident memory), and keeping each command's best time
// and peak memory for the ratios printed at the end; the flushes a child's work made, handed back
// to the parent through a small report file.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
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
#include <utility>
#include <vector>

#include "host/sync_count.hpp"

extern char** environ;

namespace quol::bench {

// A size from the environment variable `name`, or `fallback` when it is unset or empty.
inline std::size_t env_size(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? static_cast<std::size_t>(std::stoull(value)) : fallback;
}

// Writes `size` bytes of runs of words from `words` mixed with stretches of random bytes (one
// pick in four), creating the file's folders.
inline void write_generated(const std::filesystem::path& path, std::size_t size,
                            std::mt19937_64& rng, const std::vector<std::string>& words) {
  std::string data;
  // Room for the last run's overshoot, so that the buffer is never reallocated at twice the size.
  data.reserve(size + 64);
  while (data.size() < size) {
    if (rng() % 4 == 0) {
      for (int i = 0; i < 64; ++i)
        data.push_back(static_cast<char>(rng()));
    } else {
      data += words[rng() % words.size()];
    }
  }
  data.resize(size);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
}

// `write_generated` of a large file 4 MiB at a time. A command started from this process reports
// as its peak memory at least this process's highest (the kernel carries it over the exec), and
// a forked child starts with this process's resident memory, so the fixtures never hold a large
// file whole.
inline void write_generated_in_pieces(const std::filesystem::path& path, std::size_t size,
                                      std::mt19937_64& rng,
                                      const std::vector<std::string>& words) {
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  const std::filesystem::path piece = path.string() + ".piece";
  for (std::size_t done = 0; done < size; done += kPiece) {
    write_generated(piece, std::min(size - done, kPiece), rng, words);
    std::ifstream in(piece, std::ios::binary);
    out << in.rdbuf();
  }
  std::filesystem::remove(piece);
}

// Waits for the child `pid` started at `start`. Returns the wall seconds and the peak resident
// memory in MB; throws `failure` when it does not exit with 0.
inline std::pair<double, double> wait_for_child(pid_t pid,
                                                std::chrono::steady_clock::time_point start,
                                                const std::string& failure) {
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(failure);
  return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// Runs a program (found on PATH) in `cwd`, or in this process's working folder when that is
// empty, with its standard output on /dev/null, and waits. Returns the wall seconds and the
// peak resident memory in MB; throws when it cannot start or does not exit with 0.
inline std::pair<double, double> run(const std::vector<std::string>& argv,
                                     const std::filesystem::path& cwd = {}) {
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!cwd.empty())
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  return wait_for_child(pid, start, argv[0] + " failed");
}

// Runs `work` in a forked child process that exits with what it returns, and waits. Returns the
// wall seconds and the peak resident memory in MB; throws when the child does not exit with 0.
inline std::pair<double, double> run_in_child(const std::function<int()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0)
    throw std::runtime_error("cannot fork");
  if (pid == 0)
    ::_exit(work());
  return wait_for_child(pid, start, "the child run failed");
}

// This process's peak resident memory in MB: the least peak a program started from here can
// report, since the kernel carries it over the exec.
inline double own_peak_mb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Each command's best wall time and highest peak memory, by the name it was measured under.
struct Results {
  std::map<std::string, double> best_seconds;
  std::map<std::string, double> peak_mb;

  // best_seconds[a] / best_seconds[b], or 0 when b has no time.
  double ratio(const std::string& a, const std::string& b) {
    return best_seconds[b] > 0 ? best_seconds[a] / best_seconds[b] : 0.0;
  }
};

// Keeps one run (wall seconds, peak MB) as the iteration's manual time and its "peak_rss_mb"
// counter, and in `results` under `name`.
inline void record(benchmark::State& state, Results& results, const std::string& name,
                   std::pair<double, double> run) {
  const auto [seconds, peak] = run;
  state.SetIterationTime(seconds);
  state.counters["peak_rss_mb"] = peak;
  auto& best = results.best_seconds[name];
  if (best == 0 || seconds < best)
    best = seconds;
  results.peak_mb[name] = std::max(results.peak_mb[name], peak);
}

// Times the command `argv()` once per iteration (after `before`, which is not timed) as the
// iteration's manual time, with its peak memory as the "peak_rss_mb" counter, and keeps both in
// `results` under `name`.
inline void measure(benchmark::State& state, Results& results, const std::string& name,
                    const std::function<std::vector<std::string>()>& argv,
                    const std::filesystem::path& cwd = {},
                    const std::function<void()>& before = {}) {
  for (auto _ : state) {
    if (before) {
      state.PauseTiming();
      before();
      state.ResumeTiming();
    }
    record(state, results, name, run(argv(), cwd));
  }
}

// What a child's work flushed (`fs::sync` calls and their time) and the work's wall time.
struct Flushes {
  std::uint64_t calls = 0;
  double seconds = 0;
  double wall = 0;
};

// Where a child's work began: the time and the flushes counted so far. A forked child inherits
// the count of its parent (the fixture's record writes flush too), so only what comes after this
// is the work's own.
struct WorkStart {
  std::chrono::steady_clock::time_point time = std::chrono::steady_clock::now();
  quol::host::fs::SyncCount synced = quol::host::fs::sync_count();
};

// In the child, at the end of its work begun at `start`: writes the flushes made since `start`
// and the wall time since it to `report`.
inline void write_flushes(const std::filesystem::path& report, const WorkStart& start) {
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start.time).count();
  const quol::host::fs::SyncCount synced = quol::host::fs::sync_count();
  std::ofstream(report) << synced.calls - start.synced.calls << ' '
                        << synced.nanoseconds - start.synced.nanoseconds << ' ' << wall << '\n';
}

// In the parent: what the child wrote to `report` (zeros when it wrote nothing).
inline Flushes read_flushes(const std::filesystem::path& report) {
  Flushes flushes;
  std::uint64_t nanoseconds = 0;
  std::ifstream(report) >> flushes.calls >> nanoseconds >> flushes.wall;
  flushes.seconds = static_cast<double>(nanoseconds) / 1e9;
  return flushes;
}

// "<name>: peak <n> MB; <calls> flushes, <s>s of <wall>s (<share>%)".
inline void print_flushes(const std::string& name, double peak_mb, const Flushes& flushes) {
  fmt::print("{}: peak {:.0f} MB; {} flushes, {:.2f}s of {:.2f}s ({:.0f}%)\n", name, peak_mb,
             flushes.calls, flushes.seconds, flushes.wall,
             flushes.wall > 0 ? 100 * flushes.seconds / flushes.wall : 0.0);
}

}  // namespace quol::bench
