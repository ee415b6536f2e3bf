// Reading and writing a few MB of JSON records: a receipt-like record holding many file entries,
// as text, as a generic value and through the atomic record file helpers.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/random.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/records/enums.hpp"

namespace {

using namespace quol;

// Measures how fast a record of 20,000 file entries turns into JSON text and back. One generator
// fills the record from the entry index, so each benchmark works on equal data. The text is
// serialized once, on first use, and shared by the two parsing benchmarks, one into the typed
// record and one into a generic value; the last benchmark writes and rereads a file. The field
// tables tie the structs to their JSON keys and must precede the code that serializes them.
struct FileEntry {
  std::string path;
  std::string sha256;
  std::optional<std::uint64_t> size;
  ReplaceAction action = ReplaceAction::Chained;
};

struct Receipt {
  std::uint32_t format = 1;
  std::string install_id;
  InstallSide side = InstallSide::Client;
  std::optional<Platform> platform;
  std::vector<std::string> components;
  std::vector<FileEntry> files;
};

}  // namespace

// The anonymous namespace closes before these specializations because a template of quol::json can
// only be specialized from a namespace that encloses it.
template <>
struct quol::json::RecordOf<FileEntry> {
  static constexpr std::string_view name = "FileEntry";
  static constexpr auto fields = std::tuple{
      json::required("path", &FileEntry::path),
      json::required("sha256", &FileEntry::sha256),
      json::optional("size", &FileEntry::size),
      json::defaulted("action", &FileEntry::action),
  };
};

template <>
struct quol::json::RecordOf<Receipt> {
  static constexpr std::string_view name = "Receipt";
  static constexpr auto fields = std::tuple{
      json::required("format", &Receipt::format),
      json::required("installId", &Receipt::install_id),
      json::required("side", &Receipt::side),
      json::optional("platform", &Receipt::platform),
      json::defaulted("components", &Receipt::components),
      json::required("files", &Receipt::files),
  };
};

namespace {

// Deterministic, so separate calls with the same count give equal records and byte counts stay
// comparable.
Receipt make_receipt(std::size_t files) {
  Receipt receipt;
  receipt.install_id = "client-0123456789abcdef";
  receipt.platform = Platform::Proton;
  // The backslash needs escaping in JSON, and the last two bytes are one UTF-8 character, so the
  // strings are not all plain ASCII.
  receipt.components = {"proxy", "runtime", "mods\\caf\xC3\xA9"};
  for (std::size_t i = 0; i < files; ++i) {
    // The quotes in the path force escapes in each entry. The product wraps modulo 2^64 and is
    // zero-padded to 64 hex digits; entry 2 gets size 8209 and action value 2.
    receipt.files.push_back(
        FileEntry{fmt::format("quol/runtime/lib/module-{:05}/file \"{}\".dll", i, i % 7),
                  fmt::format("{:064x}", i * 0x9E3779B97F4A7C15ull), i * 4096 + 17,
                  static_cast<ReplaceAction>(i % 4)});
  }
  return receipt;
}

const std::string& receipt_text() {
  // Built on the first call and kept for the whole process, so callers that fetch it before their
  // loop keep serialization out of the timing.
  static const std::string text = *json::to_text(make_receipt(20000));
  return text;
}

void BM_WriteRecordText(benchmark::State& state) {
  const Receipt receipt = make_receipt(20000);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = json::to_text(receipt);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_WriteRecordText)->Unit(benchmark::kMillisecond);

void BM_ReadRecordText(benchmark::State& state) {
  const std::string& text = receipt_text();
  for (auto _ : state) {
    auto receipt = json::from_text<Receipt>(text);
    if (!receipt)
      state.SkipWithError(receipt.error().message.c_str());
    benchmark::DoNotOptimize(receipt);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_ReadRecordText)->Unit(benchmark::kMillisecond);

void BM_ParseGenericValue(benchmark::State& state) {
  const std::string& text = receipt_text();
  for (auto _ : state) {
    // Parses the same text as the typed read, so the two times compare directly.
    auto value = json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_ParseGenericValue)->Unit(benchmark::kMillisecond);

void BM_RecordFileRoundTrip(benchmark::State& state) {
  const Receipt receipt = make_receipt(20000);
  // A random folder per call keeps runs apart and lets the cleanup remove the whole parent.
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("quol-bench-" + *host::random::hex(16)) / "receipt.json";
  for (auto _ : state) {
    auto written = util::write_json(path, receipt);
    if (!written)
      state.SkipWithError(written.error().message.c_str());
    auto read = util::read_json<Receipt>(path);
    if (!read)
      state.SkipWithError(read.error().message.c_str());
    benchmark::DoNotOptimize(read);
  }
  // Counts the text twice, once for the write and once for the read.
  state.SetBytesProcessed(
      static_cast<std::int64_t>(2 * receipt_text().size() * state.iterations()));
  (void)host::fs::remove_tree(path.parent_path());
}
BENCHMARK(BM_RecordFileRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
