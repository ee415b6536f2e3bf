// The digest recorded for the top-level extended.mod.json of a placed eml or ShroudForge copy.
// ShroudForge's menu, the game and Quol's switch rewrite the file's `enabled` switch and its
// `settings` values while the copy stays Quol's, so the digest is taken over the file's JSON
// value without them, written in a canonical compact form (members sorted by key bytes, no
// white space, 5 stays 5 and 5.0 stays 5.0). A relaxed second digest also forgives the default
// `targets` list that ShroudForge's switch writer adds to a package file lacking one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "manage/formats/json_value.hpp"
#include "manage/foundation/error.hpp"
#include "manage/records/enums.hpp"
#include "manage/records/placement_records.hpp"

namespace quol::engine_mods {

// The largest JSON-with-comments file read whole; a larger one is refused before it is parsed.
inline constexpr std::size_t kMaxJsoncFileBytes = 16u * 1024 * 1024;

// Reads a JSON-with-comments file below `root`: the path guard first, then the whole file as
// UTF-8 ("reading <path>: ...", "reading <path>: file is too large" over kMaxJsoncFileBytes),
// every leading U+FEFF dropped, then the parser (its error passed on). Nothing when the file
// does not exist.
Result<std::optional<json::Value>> read_jsonc_file(const std::filesystem::path& root,
                                                   const std::filesystem::path& file);

// The SHA-256 (lowercase hex) of the value's canonical compact JSON text.
std::string canonical_digest(const json::Value& value);

// The digest to record for `file` (below `root`) of a copy of `kind`. shroudforge: the
// canonical digest of the object without `enabled` and `settings` ("missing SF extension" or
// "SF extension must be an object", InvalidArgument, or the reader's error). eml: the same when
// the file reads as an object, else the file's plain SHA-256. Other kinds: the plain SHA-256.
Result<std::string> extension_digest(const std::filesystem::path& root,
                                     const std::filesystem::path& file, ModKind kind);

// The digest of the extended.mod.json directly in `folder` without `targets`, `enabled` and
// `settings`, when its `targets` equal the default list (["client", "server"] for a `launcher`
// of exactly "EML", else ["client"]); nothing otherwise or when the file does not read.
std::optional<std::string> relaxed_extension_digest(const std::filesystem::path& folder);

// A copy of the receipt, upgraded when it is an eml receipt without extension text whose placed
// extended.mod.json is still exactly as placed: its digest becomes the extension digest and its
// text the extension. Never fails; any failure leaves the copy unchanged.
records::Placement refresh_placement_digests(const std::filesystem::path& folder,
                                             const records::Placement& receipt);

}  // namespace quol::engine_mods
