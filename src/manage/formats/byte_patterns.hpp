// Searching bytes for many patterns at once: which of a list of byte patterns occur anywhere in a
// haystack, found in one pass over it however many patterns there are.
//
// A `PatternSet` is built once from its patterns and can search any number of haystacks. The
// haystack can be searched as it is or as if its ASCII capitals were small letters (no copy is
// made), which is how DLL images are searched for lower-case needles. Empty patterns are never
// found. Pure functions: nothing here fails or keeps state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quol::bytes {

using Bytes = std::span<const std::uint8_t>;

// How the haystack's bytes are compared with the patterns' bytes.
enum class Haystack {
  exact,        // byte for byte
  ascii_lower,  // each haystack byte A-Z read as a-z first; the patterns are taken as they are
};

// The haystack bytes of a text.
inline Bytes as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A text's bytes each followed by a zero byte: the UTF-16LE form of an ASCII text.
std::string utf16le(std::string_view ascii);

// Patterns prepared for searching: bucketed by their first byte. When every non-empty pattern has
// at least two bytes, the scan looks at the last byte pair of a window as long as the shortest
// pattern and skips ahead as far as no pattern can start in between (Wu-Manber); otherwise a
// filter of the byte pairs that can start a pattern makes most positions cost one table look-up.
class PatternSet {
 public:
  explicit PatternSet(std::span<const std::string> patterns);

  // One flag per pattern, in pattern order: whether it occurs in the haystack. The scan stops
  // early once every non-empty pattern was seen.
  std::vector<bool> present_in(Bytes haystack, Haystack mode = Haystack::exact) const;
  // Whether any pattern occurs; the scan stops at the first one found.
  bool any_in(Bytes haystack, Haystack mode = Haystack::exact) const;

  std::size_t size() const { return patterns_.size(); }

 private:
  std::vector<bool> scan(Bytes haystack, Haystack mode, bool stop_at_first) const;

  std::vector<std::string> patterns_;
  std::size_t shortest_ = 0;  // the length of the shortest non-empty pattern
  std::array<std::vector<std::uint32_t>, 256> buckets_;  // pattern indexes by first byte
  // How far a window may move on when its last two bytes are (a, b), at index a << 8 | b; 0 when a
  // pattern may start at the window. One table per mode; empty when `shortest_` is below 2.
  std::array<std::vector<std::uint8_t>, 2> skip_;
  // Bit (a << 8 | b) is set when haystack bytes a, b can start a pattern; one table per mode.
  std::array<std::vector<std::uint64_t>, 2> pair_filter_;
  std::array<std::array<bool, 256>, 2> single_start_;  // byte can start a one-byte pattern
};

// Which patterns occur in the haystack, one flag per pattern in pattern order.
std::vector<bool> find_present_patterns(Bytes haystack, std::span<const std::string> patterns,
                                        Haystack mode = Haystack::exact);

}  // namespace quol::bytes
