/*
 * Prepares tables from a list of byte patterns and then scans haystacks against them. The
 * constructor finds the shortest non-empty length first, because that decides whether skip tables
 * are filled, then files each non-empty pattern under its first byte and marks the pairs it can
 * start with. A scan picks the tables of its mode, uses them to rule out positions and compares
 * whole patterns only where they cannot. The tables are not changed after construction; the found
 * flags and the count of missing patterns belong to each scan.
 */
#include "manage/formats/byte_patterns.hpp"

#include <algorithm>

namespace quol::bytes {

namespace {

constexpr std::size_t kPairWords = 65536 / 64;

// Row 0 leaves a byte as it is and row 1 turns A-Z into a-z. Patterns are not folded, so one
// holding a capital cannot match in row 1, where no haystack byte folds to a capital.
struct FoldTables {
  std::array<std::array<std::uint8_t, 256>, 2> map{};
  constexpr FoldTables() {
    for (int b = 0; b < 256; ++b) {
      map[0][b] = static_cast<std::uint8_t>(b);
      map[1][b] = static_cast<std::uint8_t>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
    }
  }
};

constexpr FoldTables kFold;

}  // namespace

std::string utf16le(std::string_view ascii) {
  std::string out;
  out.reserve(ascii.size() * 2);
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

PatternSet::PatternSet(std::span<const std::string> patterns)
    : patterns_(patterns.begin(), patterns.end()) {
  for (std::size_t mode = 0; mode < 2; ++mode) {
    pair_filter_[mode].assign(kPairWords, 0);
    single_start_[mode].fill(false);
  }
  for (const std::string& p : patterns_) {
    // Zero means no non-empty pattern has been seen yet.
    if (!p.empty() && (shortest_ == 0 || p.size() < shortest_))
      shortest_ = p.size();
  }
  if (shortest_ >= 2) {
    // A window's last pair at offset j (1 <= j < shortest) of some pattern allows a move of
    // shortest - 1 - j; a pair that ends no pattern's first `shortest_` bytes, of shortest - 1.
    const std::size_t most = std::min<std::size_t>(shortest_ - 1, 255);
    for (std::size_t mode = 0; mode < 2; ++mode) {
      const auto& fold = kFold.map[mode];
      // Capping at 255 keeps the move in a byte; a shorter move costs time but misses nothing.
      // With "abcd" and "xyz" the shortest is 3: pairs "bc" and "yz" get 0, "ab" and "xy" get 1,
      // others stay at 2.
      skip_[mode].assign(65536, static_cast<std::uint8_t>(most));
      for (const std::string& p : patterns_) {
        if (p.empty())
          continue;
        for (std::size_t j = 1; j < shortest_; ++j) {
          const auto move = static_cast<std::uint8_t>(std::min(shortest_ - 1 - j, most));
          for (int a = 0; a < 256; ++a) {
            if (fold[a] != static_cast<std::uint8_t>(p[j - 1]))
              continue;
            for (int b = 0; b < 256; ++b) {
              if (fold[b] != static_cast<std::uint8_t>(p[j]))
                continue;
              std::uint8_t& entry = skip_[mode][static_cast<unsigned>(a) << 8 | b];
              // A pair found at several places keeps its smallest move: in "aaa" the pair "aa"
              // gives 1, then 0, and 0 stays.
              entry = std::min(entry, move);
            }
          }
        }
      }
    }
  }
  for (std::uint32_t i = 0; i < patterns_.size(); ++i) {
    const std::string& p = patterns_[i];
    if (p.empty())
      continue;
    const auto first = static_cast<std::uint8_t>(p[0]);
    buckets_[first].push_back(i);
    for (std::size_t mode = 0; mode < 2; ++mode) {
      const auto& fold = kFold.map[mode];
      for (int a = 0; a < 256; ++a) {
        if (fold[a] != first)
          continue;
        if (p.size() == 1)
          single_start_[mode][a] = true;
        for (int b = 0; b < 256; ++b) {
          // A one-byte pattern may be followed by anything, so it marks all 256 pairs that begin
          // with it.
          if (p.size() == 1 || fold[b] == static_cast<std::uint8_t>(p[1])) {
            const unsigned pair = static_cast<unsigned>(a) << 8 | static_cast<unsigned>(b);
            pair_filter_[mode][pair >> 6] |= std::uint64_t{1} << (pair & 63);
          }
        }
      }
    }
  }
}

std::vector<bool> PatternSet::present_in(Bytes haystack, Haystack mode) const {
  return scan(haystack, mode, false);
}

bool PatternSet::any_in(Bytes haystack, Haystack mode) const {
  const std::vector<bool> found = scan(haystack, mode, true);
  return std::ranges::find(found, true) != found.end();
}

std::vector<bool> PatternSet::scan(Bytes haystack, Haystack mode, bool stop_at_first) const {
  std::vector<bool> found(patterns_.size(), false);
  std::size_t missing = 0;
  for (const std::string& p : patterns_)
    missing += p.empty() ? 0 : 1;
  // With one hit left to find, the first match ends the scan.
  if (stop_at_first)
    missing = std::min<std::size_t>(missing, 1);
  const std::size_t n = haystack.size();
  if (missing == 0 || n == 0)
    return found;

  const std::size_t m = mode == Haystack::exact ? 0 : 1;
  const auto& fold = kFold.map[m];
  const std::uint64_t* filter = pair_filter_[m].data();
  const std::uint8_t* h = haystack.data();

  // Tries every still-missing pattern of the bucket of the byte at `pos`; false once all are
  // found.
  auto try_at = [&](std::size_t pos) {
    for (std::uint32_t index : buckets_[fold[h[pos]]]) {
      if (found[index])
        continue;
      const std::string& p = patterns_[index];
      if (p.size() > n - pos)
        continue;
      std::size_t k = 1;
      while (k < p.size() && fold[h[pos + k]] == static_cast<std::uint8_t>(p[k]))
        ++k;
      if (k == p.size()) {
        found[index] = true;
        if (--missing == 0)
          return false;
      }
    }
    return true;
  };

  if (shortest_ >= 2) {
    const std::uint8_t* skip = skip_[m].data();
    for (std::size_t pos = 0; pos + shortest_ <= n;) {
      const std::size_t end = pos + shortest_;
      const std::uint8_t move = skip[static_cast<unsigned>(h[end - 2]) << 8 | h[end - 1]];
      if (move != 0) {
        pos += move;
        continue;
      }
      if (!try_at(pos))
        return found;
      // A zero move says only that a pattern may start here, so the next window is one byte on.
      ++pos;
    }
    return found;
  }
  for (std::size_t pos = 0; pos + 1 < n; ++pos) {
    const unsigned pair = static_cast<unsigned>(h[pos]) << 8 | h[pos + 1];
    if ((filter[pair >> 6] >> (pair & 63) & 1) != 0 && !try_at(pos))
      return found;
  }
  // The loop above stops before the last byte, which has no pair; only a one-byte pattern can
  // start there.
  if (single_start_[m][h[n - 1]])
    try_at(n - 1);
  return found;
}

std::vector<bool> find_present_patterns(Bytes haystack, std::span<const std::string> patterns,
                                        Haystack mode) {
  return PatternSet(patterns).present_in(haystack, mode);
}

}  // namespace quol::bytes
