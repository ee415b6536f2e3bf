// Identification of one large DLL against reading it once with `sha256sum`.
//
// Writes a 200 MB 64-bit DLL under $TMPDIR or /tmp: a few exports and a payload that mixes random
// bytes with ASCII and UTF-16LE text (which makes the needle search work harder than code does)
// and holds none of the markers, so every step of the identification ladder runs over the whole
// image: SHA-256, the proxy marker, the older proxy's core path and the engine needles. Then
// times, over the same file in the page cache: `pe::identify_dll_file`, `sha256sum` and
// `openssl dgst -sha256`. The best wall time of each is compared at the end; the file is deleted.
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/random.hpp"
#include "manage/engines/dll_identity.hpp"
#include "support/pe_build.hpp"

namespace {

namespace fs = quol::host::fs;
namespace stdfs = std::filesystem;

constexpr std::size_t kImageBytes = 200'000'000;

// One mebibyte of payload: 70% random bytes, 20% ASCII words, 10% the same words in UTF-16LE.
std::string payload_block() {
  std::mt19937_64 rng(42);
  static constexpr std::string_view kWords[] = {
      "the",     "settings", "shader",  "resource", "session", "server", "loader", "shared",
      "texture", "mesh",     "stream",  "error",    "failed",  "render", "engine", "module",
      "thread",  "socket",   "handle",  "version",  "options", "player", "world",  "export"};
  std::string text;
  while (text.size() < (200u << 10))
    text.append(kWords[rng() % std::size(kWords)]).push_back(rng() % 8 == 0 ? '\n' : ' ');
  std::string block(700u << 10, '\0');
  for (char& c : block)
    c = static_cast<char>(rng());
  block += text;
  block += quol::test::utf16(text.substr(0, 50u << 10));
  return block;
}

struct Image {
  stdfs::path path;
  Image() {
    const char* base = std::getenv("TMPDIR");
    path = stdfs::path(base && *base ? base : "/tmp") /
           fmt::format("quol-bench-dll-{}.dll", quol::host::random::hex(12).value());
    const std::string block = payload_block();
    std::string payload;
    payload.reserve(kImageBytes);
    while (payload.size() + block.size() <= kImageBytes)
      payload += block;
    payload.append(block, 0, kImageBytes - payload.size() - 4096);
    const auto pe = quol::test::build_pe(
        {.exports = {"Init", "Shutdown", "GetInterface"}, .payload = std::move(payload)});
    auto fd = fs::open_write(path, fs::Create::Exclusive).value();
    fs::write_all(fd.get(), pe.bytes).value();
  }
  ~Image() { (void)fs::remove_file(path); }
};

std::map<std::string, double> g_best_seconds;

template <typename Body>
void timed(benchmark::State& state, const std::string& name, Body body) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!body()) {
      state.SkipWithError("the run failed");
      break;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    auto [it, inserted] = g_best_seconds.try_emplace(name, seconds);
    if (!inserted && seconds < it->second)
      it->second = seconds;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}

bool run_tool(const Image& image, std::string_view tool) {
  // The path is ours (a random hex name under the temporary folder), quoted all the same.
  const std::string command = fmt::format("{} '{}' > /dev/null", tool, image.path.string());
  return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  Image image;
  std::string description;

  std::vector<benchmark::internal::Benchmark*> benchmarks;
  benchmarks.push_back(
      benchmark::RegisterBenchmark("identify_dll_file", [&](benchmark::State& state) {
        timed(state, "identify", [&] {
          auto id = quol::pe::identify_dll_file(image.path);
          description = id ? id->description.value_or("-") : id.error().message;
          return id.has_value();
        });
      }));
  benchmarks.push_back(benchmark::RegisterBenchmark("sha256sum", [&](benchmark::State& state) {
    timed(state, "sha256sum", [&] { return run_tool(image, "sha256sum"); });
  }));
  benchmarks.push_back(
      benchmark::RegisterBenchmark("openssl_dgst_sha256", [&](benchmark::State& state) {
        timed(state, "openssl", [&] { return run_tool(image, "openssl dgst -sha256"); });
      }));
  for (auto* b : benchmarks)
    b->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  fmt::print("image: {:.0f} MB; identified as: {}\n", kImageBytes / 1e6, description);
  const double ours = g_best_seconds["identify"];
  for (const char* tool : {"sha256sum", "openssl"}) {
    if (g_best_seconds.contains(tool) && ours > 0) {
      fmt::print("identify / {}: {:.3f} s / {:.3f} s = {:.2f}x\n", tool, ours,
                 g_best_seconds[tool], ours / g_best_seconds[tool]);
    }
  }
  return 0;
}
