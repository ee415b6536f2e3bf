// The gate every printed message passes, against writing the same bytes past it: 16 MiB of
// log-like lines (mostly ASCII, some accented letters and an emoji) written to /dev/null through
// `cli::write` and through `cli::write_verbatim`, once as one text and once line by line, and once
// with an escape sequence in every line, which the gate replaces. Throughput is the
// "bytes_per_second" counter; the gate on clean text should cost little next to the write.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quolctl/output.hpp"

namespace {

using namespace quol;

constexpr std::size_t kSize = 16u << 20;

// Lines of a server log; with `escapes`, each holds a colour sequence.
std::vector<std::string> log_lines(bool escapes) {
  std::vector<std::string> lines;
  std::size_t total = 0;
  for (std::size_t n = 0; total < kSize; ++n) {
    std::string line = fmt::format(
        "[I 12:{:02}:{:02}] [chat] Player {} (Gérald \xF0\x9F\x8E\xAE) says: meet at the forge, "
        "bring 40 iron bars{}\n",
        n / 60 % 60, n % 60, n, escapes ? " \x1b[31mred\x1b[0m" : "");
    total += line.size();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line;
  return text;
}

template <void (*Writer)(cli::Output&, std::string_view)>
void write_lines(benchmark::State& state, const std::vector<std::string>& lines) {
  cli::Output out{std::fopen("/dev/null", "w"), {}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      Writer(out, line);
      bytes += line.size();
    }
    (void)cli::flush(out);
  }
  std::fclose(out.file);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_GateOneText(benchmark::State& state) {
  static const std::vector<std::string> text{joined(log_lines(false))};
  write_lines<cli::write>(state, text);
}
void BM_VerbatimOneText(benchmark::State& state) {
  static const std::vector<std::string> text{joined(log_lines(false))};
  write_lines<cli::write_verbatim>(state, text);
}
void BM_GateLines(benchmark::State& state) {
  static const std::vector<std::string> lines = log_lines(false);
  write_lines<cli::write>(state, lines);
}
void BM_VerbatimLines(benchmark::State& state) {
  static const std::vector<std::string> lines = log_lines(false);
  write_lines<cli::write_verbatim>(state, lines);
}
void BM_GateLinesWithEscapes(benchmark::State& state) {
  static const std::vector<std::string> lines = log_lines(true);
  write_lines<cli::write>(state, lines);
}

BENCHMARK(BM_GateOneText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerbatimOneText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GateLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerbatimLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GateLinesWithEscapes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
