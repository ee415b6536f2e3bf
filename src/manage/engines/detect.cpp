/*
 * Matches a DLL's export names and raw bytes against the rows of ENGINES. The search texts are
 * laid out once in parallel lists, one scan flags which of them occur, and the row walk then reads
 * those flags in step with the table. The proxy and exemption tests don't use the table; they work
 * on names, exports and texts of their own.
 */
#include "manage/engines/detect.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "host/mapped_file.hpp"
#include "manage/engines/table.hpp"
#include "manage/formats/pe.hpp"
#include "manage/foundation/error.hpp"

namespace quol::engines {

namespace {

// The needles of every row, each as 8-bit text and then as UTF-16LE, in table order, prepared
// once for the process.
struct NeedlePatterns {
  std::vector<std::string> patterns;
  std::vector<std::size_t> rows;  // the ENGINES row of each pattern
  std::vector<std::string> evidence;
  bytes::PatternSet set;

  // build() fills the three lists from inside the initializer of set. Members are constructed in
  // declaration order, so set has to stay the last one.
  NeedlePatterns() : set(build()) {}

  std::span<const std::string> build() {
    for (std::size_t row = 0; row < ENGINES.size(); ++row) {
      for (std::string_view needle : ENGINES[row].needles) {
        // Each needle adds two entries to each list, so one index means the same pattern in
        // patterns, rows, evidence and the scan's flags. A first row with two needles takes
        // indexes 0 to 3.
        patterns.emplace_back(needle);
        rows.push_back(row);
        evidence.push_back(fmt::format("text {}", needle));
        patterns.push_back(bytes::utf16le(needle));
        rows.push_back(row);
        evidence.push_back(fmt::format("UTF-16 text {}", needle));
      }
    }
    return patterns;
  }
};

const NeedlePatterns& needle_patterns() {
  static const NeedlePatterns patterns;
  return patterns;
}

bool has_export(std::span<const std::string> exports, std::string_view name) {
  return std::ranges::find(exports, name) != exports.end();
}

// Only the image is folded to lower case, so the text has to be passed in lower case already.
bool contains_text_any_case(bytes::Bytes image, std::string_view text) {
  const std::string patterns[] = {std::string(text), bytes::utf16le(text)};
  return bytes::PatternSet(patterns).any_in(image, bytes::Haystack::ascii_lower);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

}  // namespace

std::optional<EngineDetection> detect_engine_in_dll(bytes::Bytes image,
                                                    std::span<const std::string> export_names) {
  const NeedlePatterns& needles = needle_patterns();
  const std::vector<bool> found = needles.set.present_in(image, bytes::Haystack::ascii_lower);
  std::size_t pattern = 0;
  for (std::size_t row = 0; row < ENGINES.size(); ++row) {
    const EngineInfo& info = ENGINES[row];
    if (!export_names.empty()) {
      for (std::string_view name : info.exports) {
        if (has_export(export_names, name))
          return EngineDetection{info.engine, fmt::format("export {}", name)};
      }
    }
    // The index is not reset between rows: patterns are grouped by row in table order, so the walk
    // resumes where the previous row ended. A row without needles leaves it unchanged.
    for (; pattern < needles.rows.size() && needles.rows[pattern] == row; ++pattern) {
      if (found[pattern])
        return EngineDetection{info.engine, needles.evidence[pattern]};
    }
  }
  return std::nullopt;
}

bool image_contains_text(bytes::Bytes lowered_image, std::string_view text) {
  const std::string patterns[] = {std::string(text), bytes::utf16le(text)};
  return bytes::PatternSet(patterns).any_in(lowered_image);
}

bool is_shroudlink_dinput8_proxy(std::string_view file_name, bytes::Bytes image,
                                 std::span<const std::string> export_names) {
  // The cheap name and export tests run first, and the image is scanned only when they hold. A
  // name such as my-dinput8.dll passes the suffix test too.
  return ascii_lower(file_name).ends_with("dinput8.dll") &&
         has_export(export_names, "DirectInput8Create") &&
         !has_export(export_names, "CrashHandlerFactory") &&
         contains_text_any_case(image, "shroudlink") &&
         !contains_text_any_case(image, "steam_api64_o.dll");
}

bool is_shroudlink_dinput8_proxy_file(const std::filesystem::path& path) {
  const auto proxy = host::fs::read_mapped(path, [&](std::span<const std::byte> raw) {
    const bytes::Bytes image(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    auto parsed = pe::parse_pe(image);
    return parsed && is_shroudlink_dinput8_proxy(util::path_display(path.filename()), image,
                                                 parsed->export_names);
  });
  // A file that is no PE image gives false from the callback; a failed read has no value and
  // becomes false here.
  return proxy.value_or(false);
}

// The engine id is compared exactly. With another id, or none, the module name decides:
// Quol-Eml.DLL is folded to quol-eml.dll and passes.
bool is_exempt_chain_entry(std::string_view module, std::optional<std::string_view> engine) {
  if (engine && (*engine == "quol" || *engine == "shroudforge"))
    return true;
  const std::string lower = ascii_lower(module);
  return lower.size() > 4 && lower.starts_with("quol-") && lower.ends_with(".dll");
}

}  // namespace quol::engines
