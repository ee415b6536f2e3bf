// Reader of Valve's KeyValues text format (VDF), as Steam writes libraryfolders.vdf, app
// manifests (.acf), config.vdf, localconfig.vdf and loginusers.vdf.
//
// A file is a list of entries, each a key and either a text or a braced block of entries. Keys
// and values are quoted strings (with the escapes \" \\ \n \r \t) or bare words; "//" starts a
// comment; platform conditionals in square brackets are dropped. Entries keep file order and
// duplicate keys; lookups ignore ASCII case and take the first match. The reader works on bytes
// passed in and touches no files. Nesting is bounded, so a crafted file cannot exhaust the stack.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "manage/foundation/error.hpp"

namespace quol::vdf {

struct VdfEntry;

struct VdfBlock {
  std::vector<VdfEntry> entries;  // in file order, duplicate keys kept

  bool operator==(const VdfBlock&) const;
};

struct VdfValue {
  std::variant<std::string, VdfBlock> data;

  // The text, or null when the value is a block.
  const std::string* as_text() const { return std::get_if<std::string>(&data); }
  // The block, or null when the value is a text.
  const VdfBlock* as_block() const { return std::get_if<VdfBlock>(&data); }

  bool operator==(const VdfValue&) const = default;
};

struct VdfEntry {
  std::string key;
  VdfValue value;

  bool operator==(const VdfEntry&) const = default;
};

inline bool VdfBlock::operator==(const VdfBlock& other) const {
  return entries == other.entries;
}

// How many braced blocks may nest inside one another; a deeper file is refused.
inline constexpr std::size_t kMaxVdfDepth = 256;

// Parses a whole KeyValues text (a leading UTF-8 byte-order mark is skipped) into a value holding
// the top-level block. Fails with a Parse error "VDF line <n>: <problem>".
Result<VdfValue> parse(std::string_view bytes);

// The value of the first entry of `value` whose key equals `key` ignoring ASCII case; null when
// `value` is a text or no entry matches.
const VdfValue* block_get(const VdfValue& value, std::string_view key);

// Follows `keys` with block_get and returns the text reached; none when a key is missing or the
// value reached is a block. With no keys, the text of `value` itself.
std::optional<std::string> string_at_path(const VdfValue& value,
                                          std::span<const std::string_view> keys);
inline std::optional<std::string> string_at_path(const VdfValue& value,
                                                 std::initializer_list<std::string_view> keys) {
  return string_at_path(value, std::span<const std::string_view>(keys.begin(), keys.size()));
}

}  // namespace quol::vdf
