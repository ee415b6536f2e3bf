// Enshwick packs: the identity of a pack from its `pack.toml`.
//
// Only the top-level key/value lines before the first table header are read, with a small strict
// reader of a subset of TOML 1.0 (not a general TOML library): the members whose values are quoted
// texts are kept, other values are checked and dropped, and the first thing the reader does not
// accept refuses the whole file. A refused or unreadable file simply gives no pack information,
// without a message. The file is read under a 1 MiB cap and never through a link.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "manage/formats/json_value.hpp"

namespace quol::engines {

// The largest `pack.toml` read, in bytes.
inline constexpr std::size_t kMaxPackTomlBytes = 1024 * 1024;

// The kept members of `<folder>/pack.toml` as a JSON object (texts, in key order), or nothing
// when the file is missing, a link or no regular file, larger than 1 MiB, not UTF-8, unreadable
// or refused by `parse_pack_toml`.
std::optional<json::Value> read_enshwick_pack(const std::filesystem::path& folder);

// The top-level members of a pack file's text whose values are quoted texts, as a JSON object;
// nothing when the text breaks a rule. `id` (64 bytes at most), `name` (128), `side` (16) and
// `version` (128, a semantic version written canonically) must be quoted texts without control
// characters; other keys may also hold booleans, decimal integers, arrays and inline tables,
// which are checked but not kept.
std::optional<json::Value> parse_pack_toml(std::string_view text);

// Reads one TOML string (basic, multi-line basic, literal or multi-line literal) from `text`,
// which starts at its opening quote; returns the decoded text and the input after the closing
// quote, or nothing when the string is unterminated or holds what TOML 1.0 does not allow.
std::optional<std::pair<std::string, std::string_view>> read_toml_string(std::string_view text);

// The first piece of a table header's name (split on '.', each piece trimmed) that is empty or
// holds anything but ASCII letters, digits, '_' and '-'; nothing when the header is acceptable.
std::optional<std::string_view> first_bad_header_piece(std::string_view name);

}  // namespace quol::engines
