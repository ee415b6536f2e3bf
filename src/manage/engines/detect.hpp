// Loader detection in DLL images: which of the other mod loaders a DLL is, proven by an export it
// has or a text it holds, with a one-line evidence text.
//
// Detection walks the engine table's rows in order and the first row with any evidence wins;
// within a row an export (compared exactly) beats a needle (a lower-case text found in the image
// read as lower case, first as 8-bit text, then as UTF-16LE). The image is scanned once for the
// needles of all rows together. Also here: the test that tells shroudlink's dinput8 proxy from
// its loader, and the test that exempts the framework's own and ShroudForge's chain entries from
// compatibility rules. Pure functions apart from the one that reads a file.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/formats/byte_patterns.hpp"
#include "manage/records/enums.hpp"

namespace quol::engines {

// A loader proven in a DLL image, with the evidence: "export {name}", "text {needle}" or
// "UTF-16 text {needle}".
struct EngineDetection {
  Engine engine = Engine::Quol;
  std::string evidence;
  bool operator==(const EngineDetection&) const = default;
};

// Which byte patterns occur in a haystack, one flag per pattern, in one pass.
using bytes::find_present_patterns;

// The loader the image (the whole file's bytes) is, given the export names the PE reader read from
// it; nothing when no row of the engine table is proven.
std::optional<EngineDetection> detect_engine_in_dll(bytes::Bytes image,
                                                    std::span<const std::string> export_names);

// Whether a lower-case text occurs in an image already read as lower case, as its bytes or as
// UTF-16LE.
bool image_contains_text(bytes::Bytes lowered_image, std::string_view text);

// Whether a DLL is shroudlink's dinput8 proxy rather than its loader: its name ends with
// "dinput8.dll" (any case), it exports "DirectInput8Create" and not "CrashHandlerFactory", and it
// holds the text "shroudlink" (any case) but not "steam_api64_o.dll".
bool is_shroudlink_dinput8_proxy(std::string_view file_name, bytes::Bytes image,
                                 std::span<const std::string> export_names);
// The same for a file: false when it cannot be read or is not a PE image.
bool is_shroudlink_dinput8_proxy_file(const std::filesystem::path& path);

// Whether compatibility rules leave a chain entry alone: its engine id is "quol" or "shroudforge",
// or its module name is "quol-" ... ".dll" in any case.
bool is_exempt_chain_entry(std::string_view module, std::optional<std::string_view> engine);

}  // namespace quol::engines
