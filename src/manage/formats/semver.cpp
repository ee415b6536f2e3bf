/*
 * Parses and orders semantic versions, and turns range texts into comparators to test versions
 * against. `parse_partial_version` underlies the rest: full versions, interval bounds and range
 * tokens go through it. `parse_range` splits a text at `||` and passes each piece to the interval
 * or the comparator reader; both append alternatives, lists of comparators that must hold
 * together, and `range_admits` looks for one that holds in full. Matching rests on `cmp_versions`
 * alone, so pre-releases are admitted purely by order, and upper bounds of the form `M.m.p-0` keep
 * out the pre-releases of the version they exclude.
 */
#include "manage/formats/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "host/unicode.hpp"

namespace quol::semver {
namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for an empty text as well, so callers have to rule that out themselves.
bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_ascii_digit(c))
      return false;
  }
  return true;
}

// A non-empty dot-separated list of non-empty identifiers of letters, digits and "-".
bool valid_identifiers(std::string_view text) {
  // Each pass checks one identifier, and an empty one fails, so an empty text, `a..b` and `a.` are
  // all refused.
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view id =
        text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty())
      return false;
    for (char c : id) {
      if (!is_identifier_char(c))
        return false;
    }
    if (dot == std::string_view::npos)
      return true;
    start = dot + 1;
  }
}

// The value of a string of ASCII digits when it is at most kMaxVersionNumber.
std::optional<std::uint64_t> small_number(std::string_view digits) {
  // Leading zeros are not refused here: `007` gives 7. `parse_partial_version` rejects them before
  // they matter.
  if (digits.empty() || !all_digits(digits))
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so a long digit string stops here instead of growing until it
    // wraps.
    if (value > kMaxVersionNumber)
      return std::nullopt;
  }
  return value;
}

// Gives at least one piece, since an empty text yields one empty string, and keeps empty pieces so
// that the caller can refuse `1..2`.
std::vector<std::string> split_dots(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

bool is_wildcard(std::string_view part) {
  return part == "*" || part == "x" || part == "X";
}

std::strong_ordering cmp_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);  // byte order, unsigned, a proper prefix first
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// Numbers compare by value, so 2 comes before 10, where byte order would put `10` first. A number
// comes before a text, as `1` before `beta`. A digit string above `kMaxVersionNumber` counts as
// text.
std::strong_ordering cmp_identifiers(std::string_view a, std::string_view b) {
  const auto na = small_number(a);
  const auto nb = small_number(b);
  if (na && nb)
    return *na <=> *nb;
  if (na)
    return std::strong_ordering::less;
  if (nb)
    return std::strong_ordering::greater;
  return cmp_bytes(a, b);
}

}  // namespace

// Takes the text apart from the outside in: the build after `+`, the pre-release after `-`, then
// up to three dotted numbers or wildcards. `parts` tells how many numbers were given, which the
// range code needs to tell `1.2` from `1.2.0`.
std::optional<PartialVersion> parse_partial_version(std::string_view text) {
  text = host::unicode::trim(text);
  if (text.empty())
    return std::nullopt;
  // At most one prefix letter is dropped. A lone `v` leaves an empty core, which fails as an empty
  // part below.
  if (text.front() == 'v' || text.front() == 'V')
    text.remove_prefix(1);

  PartialVersion out;
  std::string_view rest = text;
  // The build is cut off first because it may contain `-`: in `1.0.0+a-b` that dash starts no
  // pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    if (!valid_identifiers(build))
      return std::nullopt;
    out.build = std::string(build);
    rest = text.substr(0, plus);
  }
  std::string_view core = rest;
  // The first dash separates, so later ones belong to the pre-release: `1.0.0-rc-1` has `rc-1`.
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    const std::string_view pre = rest.substr(dash + 1);
    if (!valid_identifiers(pre))
      return std::nullopt;
    out.pre = split_dots(pre);
    for (const std::string& id : out.pre) {
      // A numeric identifier may not have a leading zero: `01` is refused, while `0` and `01a`
      // pass.
      if (id.size() > 1 && id[0] == '0' && all_digits(id))
        return std::nullopt;
    }
    core = rest.substr(0, dash);
  }

  const std::vector<std::string> parts = split_dots(core);
  if (parts.empty() || parts.size() > 3)
    return std::nullopt;
  std::uint64_t* numbers[3] = {&out.major, &out.minor, &out.patch};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty())
      return std::nullopt;
    if (is_wildcard(part)) {
      // Only wildcards may follow a wildcard: `1.x.x` passes and `1.x.3` does not.
      for (std::size_t j = i + 1; j < parts.size(); ++j) {
        if (!is_wildcard(parts[j]))
          return std::nullopt;
      }
      if (!out.pre.empty())
        return std::nullopt;
      // Counts the numbers ahead of the wildcard: 1 for `1.x`, 0 for `*`.
      out.parts = static_cast<unsigned>(i);
      out.wildcard = true;
      return out;
    }
    if (part.size() > 1 && part[0] == '0')
      return std::nullopt;
    const auto value = small_number(part);
    if (!value)
      return std::nullopt;
    *numbers[i] = *value;
  }
  out.parts = static_cast<unsigned>(parts.size());
  return out;
}

// Only wildcards are turned away, so a short text such as `1.2` is accepted, and its missing
// numbers keep the values that `PartialVersion` starts with.
std::optional<Version> parse_version(std::string_view text) {
  auto partial = parse_partial_version(text);
  if (!partial || partial->parts == 0 || partial->wildcard)
    return std::nullopt;
  return Version{partial->major, partial->minor, partial->patch, std::move(partial->pre),
                 std::move(partial->build)};
}

// The message quotes the text as given, before any trimming.
Result<Version> parse_version_checked(std::string_view text) {
  if (auto version = parse_version(text))
    return std::move(*version);
  return std::unexpected(
      util::error_from_parse(fmt::format("'{}' is not a semantic version", text)));
}

// Returns at the first difference. The build is not compared, so versions that differ only in it
// are equal here.
std::strong_ordering cmp_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0)
    return c;
  if (auto c = a.minor <=> b.minor; c != 0)
    return c;
  if (auto c = a.patch <=> b.patch; c != 0)
    return c;
  if (a.pre.empty() || b.pre.empty()) {
    // A release is above every pre-release of the same numbers.
    return a.pre.empty() <=> b.pre.empty();
  }
  const std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = cmp_identifiers(a.pre[i], b.pre[i]); c != 0)
      return c;
  }
  // All shared identifiers are equal, so the longer list is higher: `1.0.0-rc` comes before
  // `1.0.0-rc.1`.
  return a.pre.size() <=> b.pre.size();
}

std::string fmt_version(const Version& version) {
  std::string out = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
  if (!version.pre.empty()) {
    out += '-';
    out += fmt::format("{}", fmt::join(version.pre, "."));
  }
  if (!version.build.empty()) {
    out += '+';
    out += version.build;
  }
  return out;
}

// The part before the first `+` is parsed alone, so a malformed build does not spoil the version.
// The tag is the build up to its first dot: `1.2.0+ab.cd` gives `ab`.
VersionText parse_version_text(std::string_view text) {
  VersionText out;
  const std::size_t plus = text.find('+');
  out.version = parse_version(text.substr(0, plus));
  if (plus != std::string_view::npos) {
    const std::string_view after = text.substr(plus + 1);
    out.build_tag = std::string(after.substr(0, after.find('.')));
  }
  return out;
}

// Orders by version first and by build tag when the versions are equal; a missing tag is empty and
// comes first. If either text has no version, both are compared whole, as bytes.
std::strong_ordering cmp_version_texts(std::string_view a, std::string_view b) {
  const VersionText va = parse_version_text(a);
  const VersionText vb = parse_version_text(b);
  if (!va.version || !vb.version)
    return cmp_bytes(a, b);
  if (auto c = cmp_versions(*va.version, *vb.version); c != 0)
    return c;
  return cmp_bytes(va.build_tag, vb.build_tag);
}

// Version ranges.

namespace {

// Stops at the maximum instead of wrapping to 0, which would turn an upper bound into the lowest
// one.
std::uint64_t plus_one(std::uint64_t n) {
  return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
}

// The lowest version of the given numbers: M.m.p-0.
Version lowest(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
  // The numeric identifier 0 on its own is the smallest pre-release, so nothing with the same
  // numbers sorts below this.
  return Version{major, minor, patch, {"0"}, {}};
}

// The bound of a comparator: the build never takes part in matching, so it is not kept.
Version bound(Version v) {
  v.build.clear();
  return v;
}

Version bound_of(const PartialVersion& pv) {
  return Version{pv.major, pv.minor, pv.patch, pv.pre, {}};
}

// The exclusive upper bound just past the given leading parts: (M+1).0.0-0 for one part,
// M.(m+1).0-0 for two.
Version next_after_parts(const PartialVersion& pv, unsigned parts) {
  // The `-0` keeps pre-releases out of an exclusive bound: `2.0.0-beta` is below `2.0.0` but not
  // below `2.0.0-0`.
  return parts <= 1 ? lowest(plus_one(pv.major), 0, 0) : lowest(pv.major, plus_one(pv.minor), 0);
}

// Width of the text in UTF-16 code units (invalid bytes count as the U+FFFD they decode to).
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // `decode_next` moves `pos` forward, which is what ends the loop. Code points from 0x10000 up
    // take a surrogate pair.
    units += host::unicode::decode_next(text, pos) >= 0x10000 ? 2 : 1;
  }
  return units;
}

using Alternative = std::vector<VersionComparator>;
using Alternatives = std::vector<Alternative>;

std::string range_error(std::string_view range, std::string_view problem) {
  return fmt::format("version range '{}': {}", range, problem);
}

// Reads a piece of bracketed intervals, each one alternative.
std::expected<void, std::string> read_intervals(std::string_view piece, Alternatives& out) {
  std::size_t i = 0;
  std::size_t position = 0;  // in UTF-16 code units
  while (true) {
    // Skips the commas and white space around intervals. Whole code points are decoded because
    // white space can take several bytes, and `i` moves only once the character is known to be
    // skipped.
    while (i < piece.size()) {
      std::size_t next = i;
      const char32_t c = host::unicode::decode_next(piece, next);
      if (c != U',' && !host::unicode::is_white_space(c))
        break;
      position += c >= 0x10000 ? 2 : 1;
      i = next;
    }
    if (i >= piece.size())
      return {};
    const char open = piece[i];
    if (open != '[' && open != '(') {
      return std::unexpected(
          range_error(piece, fmt::format("expected '[' or '(' at {}", position)));
    }
    // Either bracket closes either opening one, so half-open intervals such as `[1.0,2.0)` work.
    const std::size_t close = piece.find_first_of(")]", i + 1);
    if (close == std::string_view::npos) {
      return std::unexpected(range_error(piece, "unclosed interval"));
    }
    const char closing = piece[close];
    const std::string_view inner = piece.substr(i + 1, close - i - 1);

    Alternative alternative;
    // An empty side adds no comparator and so no limit: `[1.0,)` has only a lower bound.
    if (const std::size_t comma = inner.find(','); comma != std::string_view::npos) {
      const std::string_view lower = host::unicode::trim(inner.substr(0, comma));
      const std::string_view upper = host::unicode::trim(inner.substr(comma + 1));
      if (!lower.empty()) {
        auto v = parse_version(lower);
        if (!v) {
          return std::unexpected(range_error(piece, fmt::format("bad lower bound '{}'", lower)));
        }
        alternative.push_back({bound(std::move(*v)), open == '[' ? VersionOp::Ge : VersionOp::Gt});
      }
      if (!upper.empty()) {
        auto v = parse_version(upper);
        if (!v) {
          return std::unexpected(range_error(piece, fmt::format("bad upper bound '{}'", upper)));
        }
        if (closing == ']') {
          alternative.push_back({bound(std::move(*v)), VersionOp::Le});
        } else if (!v->pre.empty()) {
          alternative.push_back({bound(std::move(*v)), VersionOp::Lt});
        } else {
          // Without a pre-release the bound drops to `-0`: `[1.0,2.0)` does not admit
          // `2.0.0-beta`.
          alternative.push_back({with_lowest_prerelease(*v), VersionOp::Lt});
        }
      }
    } else {
      // An interval without a comma pins one version, and only square brackets on both sides can
      // do that.
      auto v = open == '[' && closing == ']' ? parse_version(inner) : std::nullopt;
      if (!v) {
        return std::unexpected(range_error(
            piece, fmt::format("'[{}]' must be an exact version in square brackets", inner)));
      }
      alternative.push_back({bound(std::move(*v)), VersionOp::Eq});
    }
    out.push_back(std::move(alternative));
    // `i` counts bytes and `position` UTF-16 units, so the width of the interval, brackets
    // included, is measured separately.
    position += utf16_units(piece.substr(i, close + 1 - i));
    i = close + 1;
  }
}

// `None` is a token without an operator. It acts like `Caret`, unless the version has a wildcard,
// when it becomes `Eq`.
enum class TokenOp { None, Caret, Tilde, Eq, Gt, Ge, Lt, Le };

// Lowers one comparator token ("^1.2", ">=1.0.0-beta", "1.x", ...) into `out`.
std::expected<void, std::string> read_comparator(std::string_view range, std::string_view token,
                                                 Alternative& out) {
  TokenOp op = TokenOp::None;
  std::string_view rest = token;
  // The two-character operators come first; otherwise `>=1` would be read as `>` and leave `=1`,
  // which is no version.
  if (rest.starts_with(">=")) {
    op = TokenOp::Ge;
    rest.remove_prefix(2);
  } else if (rest.starts_with("<=")) {
    op = TokenOp::Le;
    rest.remove_prefix(2);
  } else if (!rest.empty()) {
    switch (rest.front()) {
      case '^':
        op = TokenOp::Caret;
        break;
      case '~':
        op = TokenOp::Tilde;
        break;
      case '=':
        op = TokenOp::Eq;
        break;
      case '<':
        op = TokenOp::Lt;
        break;
      case '>':
        op = TokenOp::Gt;
        break;
      default:
        break;
    }
    if (op != TokenOp::None)
      rest.remove_prefix(1);
    if (op == TokenOp::Tilde && rest.starts_with('>'))
      rest.remove_prefix(1);  // "~>" is "~"
  }
  const auto parsed = parse_partial_version(rest);
  if (!parsed) {
    return std::unexpected(
        range_error(range, fmt::format("'{}' is not a version or comparator", token)));
  }
  const PartialVersion& pv = *parsed;
  const unsigned n = pv.parts;

  if (n == 0) {  // a bare wildcard
    // No version is below `0.0.0-0`, so `<*` and `>*` admit nothing. With the other operators a
    // bare wildcard adds no comparator and sets no limit.
    if (op == TokenOp::Lt || op == TokenOp::Gt)
      out.push_back({lowest(0, 0, 0), VersionOp::Lt});
    return {};
  }
  // This makes `1.2.x` end below `1.3.0-0`, where the caret rule would go on to `2.0.0-0`. A
  // written operator is kept, so `^1.2.x` is still a caret.
  if (op == TokenOp::None && pv.wildcard)
    op = TokenOp::Eq;
  const Version v = bound_of(pv);
  switch (op) {
    case TokenOp::None:
    case TokenOp::Caret: {
      out.push_back({v, VersionOp::Ge});
      Version upper;
      // The first number that is not zero, or else the last one given, may not change: `^1.2.3`
      // ends below `2.0.0-0`, `^0.2.3` below `0.3.0-0`, `^0.0.3` below `0.0.4-0`, `^0.0` below
      // `0.1.0-0` and `^0` below `1.0.0-0`.
      if (n == 1 || pv.major > 0) {
        upper = lowest(plus_one(pv.major), 0, 0);
      } else if (n == 2 || pv.minor > 0) {
        upper = lowest(0, plus_one(pv.minor), 0);
      } else {
        upper = lowest(0, 0, plus_one(pv.patch));
      }
      out.push_back({std::move(upper), VersionOp::Lt});
      break;
    }
    case TokenOp::Tilde:
      out.push_back({v, VersionOp::Ge});
      // The minor number is fixed when given: `~1.2.3` and `~1.2` end below `1.3.0-0`, `~1` below
      // `2.0.0-0`.
      out.push_back({next_after_parts(pv, n == 1 ? 1 : 2), VersionOp::Lt});
      break;
    case TokenOp::Eq:
      // A partial version stands for everything under it, so `=1.2` becomes a lower bound plus
      // `<1.3.0-0`.
      if (n == 3) {
        out.push_back({v, VersionOp::Eq});
      } else {
        out.push_back({v, VersionOp::Ge});
        out.push_back({next_after_parts(pv, n), VersionOp::Lt});
      }
      break;
    case TokenOp::Gt:
      if (n == 3) {
        out.push_back({v, VersionOp::Gt});
      } else {
        // `>1.2` has to clear all of 1.2, so it starts at `1.3.0-0`.
        out.push_back({next_after_parts(pv, n), VersionOp::Ge});
      }
      break;
    case TokenOp::Ge:
      out.push_back({v, VersionOp::Ge});
      break;
    case TokenOp::Lt:
      // `<2.0.0-rc` is taken as written, while `<2.0.0` becomes `<2.0.0-0` and so leaves out the
      // pre-releases of 2.0.0.
      if (!v.pre.empty()) {
        out.push_back({v, VersionOp::Lt});
      } else {
        out.push_back({with_lowest_prerelease(v), VersionOp::Lt});
      }
      break;
    case TokenOp::Le:
      if (n == 3) {
        out.push_back({v, VersionOp::Le});
      } else {
        // `<=1.2` includes all of 1.2, such as 1.2.9, so it ends below `1.3.0-0`.
        out.push_back({next_after_parts(pv, n), VersionOp::Lt});
      }
      break;
  }
  return {};
}

// Lowers a hyphen range "A - B" into `out`. An upper side that is a bare wildcard sets no upper
// bound (taken literally it would admit nothing).
std::expected<void, std::string> read_hyphen(std::string_view range, std::string_view a,
                                             std::string_view b, Alternative& out) {
  const auto low = parse_partial_version(a);
  const auto high = parse_partial_version(b);
  if (!low || !high) {
    return std::unexpected(range_error(range, fmt::format("bad hyphen range '{} - {}'", a, b)));
  }
  out.push_back({bound_of(*low), VersionOp::Ge});
  // A full upper version is included as it stands; a partial one includes everything under it:
  // `1.0 - 2.3` ends below `2.4.0-0`.
  switch (high->parts) {
    case 0:
      break;
    case 3:
      out.push_back({bound_of(*high), VersionOp::Le});
      break;
    default:
      out.push_back({next_after_parts(*high, high->parts), VersionOp::Lt});
      break;
  }
  return {};
}

// These may stand apart from their version, as in `>= 1.2`; `read_comparators` then glues the two
// together.
bool is_joining_operator(std::string_view token) {
  return token == "<" || token == "=" || token == ">" || token == "^" || token == "~" ||
         token == ">=" || token == "<=";
}

// Reads a piece of comparator tokens and hyphen ranges, all forming one alternative.
std::expected<void, std::string> read_comparators(std::string_view range, std::string_view piece,
                                                  Alternatives& out) {
  std::vector<std::string> raw;
  std::size_t start = 0;
  // Splits at spaces and commas alike and drops the empty pieces between repeated separators.
  while (start <= piece.size()) {
    std::size_t end = piece.find_first_of(" ,", start);
    if (end == std::string_view::npos)
      end = piece.size();
    if (end > start)
      raw.emplace_back(piece.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // `>= 1.2 <2` splits into `>=`, `1.2`, `<2` and becomes `>=1.2`, `<2`. An operator at the very
    // end has nothing to join and fails later as a token without a version.
    if (is_joining_operator(raw[i]) && i + 1 < raw.size()) {
      tokens.push_back(raw[i] + raw[i + 1]);
      ++i;
    } else {
      tokens.push_back(raw[i]);
    }
  }

  Alternative alternative;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // A hyphen range needs the dash as its own token. `1.0-2.0` without spaces is a single token,
    // a version with the pre-release `2.0`.
    if (i + 2 < tokens.size() && tokens[i + 1] == "-") {
      auto read = read_hyphen(range, tokens[i], tokens[i + 2], alternative);
      if (!read)
        return read;
      i += 2;
    } else {
      auto read = read_comparator(range, tokens[i], alternative);
      if (!read)
        return read;
    }
  }
  // One entry for the whole piece, so all its comparators have to hold together.
  out.push_back(std::move(alternative));
  return {};
}

}  // namespace

// An empty text means the same as `*`. Otherwise the first error ends the parse, and the stored
// text is the trimmed input, not a normalised form.
std::expected<VersionRange, std::string> parse_range(std::string_view text) {
  const std::string_view range = host::unicode::trim(text);
  if (range.empty() || range == "*")
    return any_range();

  VersionRange out;
  out.text = std::string(range);
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = range.find("||", start);
    const std::string_view piece =
        host::unicode::trim(range.substr(start, bar == std::string_view::npos ? bar : bar - start));
    // Catches a `||` with nothing on one side, as in `1.0 ||`.
    if (piece.empty())
      return std::unexpected(range_error(range, "empty alternative"));
    // The first character decides for the whole piece, so intervals and comparators can be
    // combined across `||` but not within one piece.
    auto read = piece.front() == '(' || piece.front() == '['
                    ? read_intervals(piece, out.alternatives)
                    : read_comparators(range, piece, out.alternatives);
    if (!read)
      return std::unexpected(std::move(read).error());
    if (bar == std::string_view::npos)
      break;
    start = bar + 2;
  }
  return out;
}

// Admits more than the one version: 1.2.3 gives `>=1.2.3 <2.0.0-0`, and 0.2.3 goes up to
// `1.0.0-0`, further than a caret would. The text keeps pre-release and build, while the bounds
// use the numbers only.
VersionRange exact_version_range(const Version& version) {
  VersionRange out;
  out.text = fmt_version(version);
  out.alternatives.push_back({
      {Version{version.major, version.minor, version.patch, {}, {}}, VersionOp::Ge},
      {lowest(plus_one(version.major), 0, 0), VersionOp::Lt},
  });
  return out;
}

// The single empty alternative matters: it has no comparator to fail, so it admits every version,
// whereas a range without alternatives would admit none.
VersionRange any_range() {
  return VersionRange{"*", {{}}};
}

// Replaces the pre-release and drops the build, so `2.0.0+ab` becomes `2.0.0-0`.
Version with_lowest_prerelease(const Version& version) {
  return lowest(version.major, version.minor, version.patch);
}

// The version under test is the left operand, so `Gt` means that it is above the bound. Builds
// have no influence, as `cmp_versions` ignores them.
bool comparator_holds(const VersionComparator& comparator, const Version& version) {
  const auto c = cmp_versions(version, comparator.version);
  switch (comparator.op) {
    case VersionOp::Eq:
      return c == 0;
    case VersionOp::Gt:
      return c > 0;
    case VersionOp::Ge:
      return c >= 0;
    case VersionOp::Lt:
      return c < 0;
    case VersionOp::Le:
      return c <= 0;
  }
  return false;
}

// Alternatives are joined by "or", the comparators within one by "and". No special rule holds back
// pre-releases: `^1.2` admits `1.3.0-beta` because it lies between the bounds.
bool range_admits(const VersionRange& range, const Version& version) {
  for (const auto& alternative : range.alternatives) {
    bool all = true;
    for (const auto& comparator : alternative) {
      if (!comparator_holds(comparator, version)) {
        all = false;
        break;
      }
    }
    if (all)
      return true;
  }
  return false;
}

std::string_view op_text(VersionOp op) {
  switch (op) {
    case VersionOp::Eq:
      return "=";
    case VersionOp::Gt:
      return ">";
    case VersionOp::Ge:
      return ">=";
    case VersionOp::Lt:
      return "<";
    case VersionOp::Le:
      return "<=";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

}  // namespace quol::semver

namespace quol::util {

// Gives code in `quol::util` the same text as `fmt_version`, build included.
std::string version_to_string(const semver::Version& version) {
  return semver::fmt_version(version);
}

}  // namespace quol::util
