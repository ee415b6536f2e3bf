// A preload library for benchmarks of whole commands: counts the process's flushes (fsync and
// fdatasync) and the wall time spent in them, and writes "<calls> <nanoseconds>" to the file that
// QUOL_SYNC_REPORT names when the process exits normally. Loaded with LD_PRELOAD into the
// program under measurement; the calls themselves go on to the C library unchanged.
#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using SyncFunction = int (*)(int);

std::atomic<std::uint64_t> g_calls{0};
std::atomic<std::uint64_t> g_nanoseconds{0};

std::uint64_t now_nanoseconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

int timed(SyncFunction next, int fd) {
  const std::uint64_t start = now_nanoseconds();
  const int result = next(fd);
  g_nanoseconds.fetch_add(now_nanoseconds() - start, std::memory_order_relaxed);
  g_calls.fetch_add(1, std::memory_order_relaxed);
  return result;
}

SyncFunction next_named(const char* name) {
  return reinterpret_cast<SyncFunction>(::dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void write_report() {
  const char* path = std::getenv("QUOL_SYNC_REPORT");
  if (path == nullptr)
    return;
  if (std::FILE* out = std::fopen(path, "w")) {
    std::fprintf(out, "%llu %llu\n", static_cast<unsigned long long>(g_calls.load()),
                 static_cast<unsigned long long>(g_nanoseconds.load()));
    std::fclose(out);
  }
}

}  // namespace

extern "C" int fsync(int fd) {
  static const SyncFunction next = next_named("fsync");
  return timed(next, fd);
}

extern "C" int fdatasync(int fd) {
  static const SyncFunction next = next_named("fdatasync");
  return timed(next, fd);
}
