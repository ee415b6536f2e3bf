#include "manage/report/stored_check.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "host/unicode.hpp"
#include "manage/report/blanking.hpp"

namespace quol::report {

namespace {

namespace unicode = host::unicode;

std::string without_nuls(std::string text) {
  std::erase(text, '\0');
  return text;
}

// The UTF-16 code units of a character, in `units`; how many (1 or 2).
std::size_t utf16_units(char32_t c, std::array<char16_t, 2>& units) {
  if (c < 0x10000) {
    units[0] = static_cast<char16_t>(c);
    return 1;
  }
  units[0] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
  units[1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  return 2;
}

// Calls `unit` with each UTF-16 code unit of the valid UTF-8 text, in order, until it returns
// false.
template <class Unit>
void each_utf16_unit(std::string_view text, Unit&& unit) {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      if (!unit(static_cast<char16_t>(text[at++])))
        return;
      continue;
    }
    std::array<char16_t, 2> units{};
    const std::size_t count = utf16_units(unicode::decode_next(text, at), units);
    for (std::size_t k = 0; k < count; ++k) {
      if (!unit(units[k]))
        return;
    }
  }
}

// The text's UTF-16 units as big endian bytes; invalid UTF-8 is decoded to U+FFFD first.
std::string utf16_big_endian(std::string_view text) {
  const std::string valid = unicode::is_valid_utf8(text) ? std::string() : unicode::lossy_utf8(text);
  std::string out;
  out.reserve(text.size() * 2);
  each_utf16_unit(valid.empty() ? text : std::string_view(valid), [&out](char16_t unit) {
    out.push_back(static_cast<char>(unit >> 8));
    out.push_back(static_cast<char>(unit & 0xFF));
    return true;
  });
  return out;
}

char16_t swapped(char16_t unit) {
  return static_cast<char16_t>((unit >> 8) | (unit << 8));
}

// The longest run of ASCII characters in the swapped reading of the valid UTF-8 text, counted
// up to `enough`. Only a character U+0100 to U+7F00 whose low byte is 00 turns into one (a
// surrogate's bytes swapped never do); NUL characters, which the reading drops, break no run.
// Such a character's UTF-8 form ends with the byte 0x80, rare in any text, so only the
// characters ending there are decoded.
std::size_t swapped_ascii_run(std::string_view text, std::size_t enough) {
  std::size_t longest = 0;
  std::size_t run = 0;
  std::size_t run_end = std::string_view::npos;  // where the run's last character ends
  for (std::size_t at = 0; at < text.size() && longest < enough;) {
    const void* found = std::memchr(text.data() + at, 0x80, text.size() - at);
    if (found == nullptr)
      break;
    const std::size_t last = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    at = last + 1;
    std::size_t start = last;
    while (start > 0 && last - start < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    std::size_t pos = start;
    const char32_t c = unicode::decode_next(text, pos);
    if (pos != last + 1 || c < 0x100 || c > 0x7F00 || (c & 0xFF) != 0)
      continue;
    bool goes_on = false;
    if (run_end != std::string_view::npos) {
      std::size_t gap = run_end;
      while (gap < start && text[gap] == '\0')
        ++gap;
      goes_on = gap == start;
    }
    run = goes_on ? run + 1 : 1;
    run_end = last + 1;
    longest = std::max(longest, run);
  }
  return longest;
}

// The longest run of ASCII characters in the UTF-16 reading of `bytes` in `order` from their
// first byte, counted up to `enough`; NUL units, which the reading drops, break no run.
std::size_t utf16_ascii_run(std::string_view bytes, unicode::Utf16Order order,
                            std::size_t enough) {
  const std::size_t high = order == unicode::Utf16Order::Big ? 0 : 1;
  std::size_t longest = 0;
  std::size_t run = 0;
  for (std::size_t at = 0; at + 1 < bytes.size() && longest < enough; at += 2) {
    const auto high_byte = static_cast<unsigned char>(bytes[at + high]);
    const auto low_byte = static_cast<unsigned char>(bytes[at + 1 - high]);
    if (high_byte == 0 && low_byte == 0)
      continue;
    run = high_byte == 0 && low_byte < 0x80 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// The shortest run of ASCII characters that a text must hold for the blanking or the anonymiser
// to change it, other than by a name rule that needs no ASCII: 3 for a credential ("pwd="), an
// address ("a::") or a Steam id, and the longest run of a home form or of a name rule that
// needs ASCII ("/" of a home "/王小明", "m" of "Kim": "k" and "i" need none).
std::size_t shortest_ascii_run(const Redactor& redactor) {
  std::size_t shortest = 3;
  const auto needs = [](char32_t c) { return c < 0x80 && c != U'i' && c != U'k'; };
  for (const RedactRule& rule : redactor.rules) {
    if (!needs_ascii(rule))
      continue;
    std::size_t run = 0;
    std::size_t longest = 0;
    for (const char32_t c : rule.needle) {
      run = needs(c) ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    shortest = std::min(shortest, longest);
  }
  for (const HomeForm& form : redactor.home_forms) {
    // A separator before each folder name but the first of a form that is not rooted.
    std::size_t run = 0;
    std::size_t longest = 0;
    for (std::size_t k = 0; k < form.components.size(); ++k) {
      if (k > 0 || form.rooted)
        longest = std::max(longest, ++run);
      for (const char32_t c : form.components[k]) {
        run = needs(c) ? run + 1 : 0;
        longest = std::max(longest, run);
      }
    }
    shortest = std::min(shortest, longest);
  }
  return std::max<std::size_t>(shortest, 1);
}

// Whether the credential blanking (as `form` says) and the anonymiser leave the text as it is.
bool passes_keep(std::string_view text, EntryForm form, const Redactor& redactor) {
  return redact(blanked_as(text, form), redactor) == text;
}

// Whether the passes work line by line: the blanking always does; the anonymiser does unless a
// name or a folder name of the home holds a line feed.
bool passes_keep_lines(const Redactor& redactor) {
  const auto has_line_feed = [](std::u32string_view text) {
    return text.find(U'\n') != std::u32string_view::npos;
  };
  for (const RedactRule& rule : redactor.rules) {
    if (has_line_feed(rule.needle))
      return false;
  }
  for (const HomeForm& form : redactor.home_forms) {
    if (std::ranges::any_of(form.components, has_line_feed))
      return false;
  }
  return true;
}

// Whether the passes leave `text`, made by them of `made_from`, as it is. They work line by
// line, so a line they left as it was is kept again: only the lines from the first to the last
// that they changed are passed through once more.
bool own_text_kept(std::string_view text, EntryForm form, const Redactor& redactor,
                   std::optional<std::string_view> made_from) {
  if (!made_from || !passes_keep_lines(redactor))
    return passes_keep(text, form, redactor);
  if (text == *made_from)
    return true;
  // The bytes before `same_start` and the last `same_end` ones are the same in both.
  const std::size_t shorter = std::min(text.size(), made_from->size());
  const std::size_t same_start = static_cast<std::size_t>(
      std::ranges::mismatch(text.substr(0, shorter), made_from->substr(0, shorter)).in1 -
      text.begin());
  std::size_t same_end = 0;
  while (same_end < shorter - same_start &&
         text[text.size() - 1 - same_end] == (*made_from)[made_from->size() - 1 - same_end])
    ++same_end;
  // Lines in step: the same number of line feeds where they differ.
  const std::string_view changed = text.substr(same_start, text.size() - same_end - same_start);
  if (std::ranges::count(changed, '\n') !=
      std::ranges::count(made_from->substr(same_start, made_from->size() - same_end - same_start),
                         '\n'))
    return passes_keep(text, form, redactor);
  const std::size_t line_feed_before = same_start == 0 ? std::string_view::npos
                                                       : text.rfind('\n', same_start - 1);
  const std::size_t first = line_feed_before == std::string_view::npos ? 0 : line_feed_before + 1;
  const std::size_t last = std::min(text.find('\n', text.size() - same_end), text.size());
  return passes_keep(text.substr(first, last - first), form, redactor);
}

// Each BMP code unit lowered as the anonymiser lowers characters; a unit that lowers beyond
// U+FFFF (none does today) to a lone surrogate, which no name holds.
const std::array<char16_t, 0x10000>& lowered_units() {
  static const std::array<char16_t, 0x10000> table = [] {
    std::array<char16_t, 0x10000> lowered{};
    for (char32_t c = 0; c < 0x10000; ++c) {
      char32_t lower = c;
      if (c < 0x80)
        lower = (c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c;
      else if (c < 0xD800 || c > 0xDFFF)
        lower = unicode::lower_scalar(c);
      lowered[c] = static_cast<char16_t>(lower < 0x10000 ? lower : 0xD800);
    }
    return lowered;
  }();
  return table;
}

// The code units that lower to the first character of a name: where a reading holds none of
// them, it holds none of the names.
std::bitset<0x10000> first_units_of(const std::vector<std::u16string>& needles) {
  std::bitset<0x10000> firsts;
  for (const std::u16string& needle : needles)
    firsts[needle.front()] = true;
  const std::array<char16_t, 0x10000>& lowered = lowered_units();
  std::bitset<0x10000> units;
  for (std::size_t unit = 0; unit < lowered.size(); ++unit)
    units[unit] = firsts[lowered[unit]];
  return units;
}

// The names that a reading without ASCII can hold, and a quick search for them: by code unit,
// lowered, for names in the BMP without U+FFFD (which a reading writes for what it cannot
// decode); any other name is always looked for by the anonymiser itself.
struct OtherScriptNames {
  Redactor redactor;  // their rules alone
  std::vector<std::u16string> needles;
  bool searchable = true;
  std::bitset<0x10000> firsts;  // `first_units_of` the needles, when searchable
  std::size_t longest = 0;       // the longest needle's units

  explicit OtherScriptNames(const Redactor& all) {
    for (const RedactRule& rule : all.rules) {
      if (needs_ascii(rule))
        continue;
      redactor.rules.push_back(rule);
      std::u16string needle;
      for (const char32_t c : rule.needle) {
        if (c >= 0x10000 || c == U'\uFFFD' || (c >= 0xD800 && c <= 0xDFFF))
          searchable = false;
        needle.push_back(static_cast<char16_t>(c));
      }
      longest = std::max(longest, needle.size());
      needles.push_back(std::move(needle));
    }
    if (searchable && !needles.empty())
      firsts = first_units_of(needles);
  }

  bool empty() const { return redactor.rules.empty(); }

  // Whether the `count` units that `unit_at` gives may hold a name: where none does, the
  // anonymiser finds none in the reading they make.
  template <class UnitAt>
  bool may_hold_one(std::size_t count, UnitAt unit_at) const {
    if (!searchable)
      return true;
    for (std::size_t i = 0; i < count; ++i) {
      if (firsts[unit_at(i)] && holds_one_at(i, count, unit_at))
        return true;
    }
    return false;
  }

  // `may_hold_one` for a UTF-16 reading of `bytes` from their first byte.
  bool utf16_may_hold_one(std::string_view bytes, unicode::Utf16Order order) const {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (order == unicode::Utf16Order::Big) {
      return may_hold_one(bytes.size() / 2, [data](std::size_t i) {
        return static_cast<char16_t>((data[2 * i] << 8) | data[2 * i + 1]);
      });
    }
    return may_hold_one(bytes.size() / 2, [data](std::size_t i) {
      return static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    });
  }

  // `may_hold_one` for the swapped reading of the valid UTF-8 text: its UTF-16 units with their
  // bytes swapped, NULs dropped as the reading drops them.
  bool swapped_may_hold_one(std::string_view text) const {
    if (!searchable)
      return true;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t start = at;
      const auto byte = static_cast<unsigned char>(text[at]);
      if (byte < 0x80) {
        ++at;
        if (byte != 0 && firsts[swapped(byte)] && swapped_holds_one_at(text, start, 0))
          return true;
        continue;
      }
      std::array<char16_t, 2> units{};
      const std::size_t count = utf16_units(unicode::decode_next(text, at), units);
      for (std::size_t k = 0; k < count; ++k) {
        if (firsts[swapped(units[k])] && swapped_holds_one_at(text, start, k))
          return true;
      }
    }
    return false;
  }

  // Whether a name stands in the swapped reading where unit `skip` of the character at `at`
  // of the text stands.
  bool swapped_holds_one_at(std::string_view text, std::size_t at, std::size_t skip) const {
    std::u16string units;
    each_utf16_unit(text.substr(at), [&](char16_t unit) {
      if (skip > 0)
        --skip;
      else if (unit != 0)
        units.push_back(swapped(unit));
      return units.size() < longest;
    });
    return holds_one_at(0, units.size(), [&units](std::size_t i) { return units[i]; });
  }

  // Whether a name stands at unit `i` of the `count` units, each lowered, NUL units dropped as
  // a reading drops them.
  template <class UnitAt>
  bool holds_one_at(std::size_t i, std::size_t count, UnitAt unit_at) const {
    const std::array<char16_t, 0x10000>& lowered = lowered_units();
    const char16_t first = lowered[unit_at(i)];
    for (const std::u16string& needle : needles) {
      if (needle.front() != first || count - i < needle.size())
        continue;
      std::size_t k = 1;
      for (std::size_t j = i + 1; k < needle.size() && j < count; ++j) {
        const char16_t unit = unit_at(j);
        if (unit == 0)
          continue;
        if (lowered[unit] != needle[k])
          break;
        ++k;
      }
      if (k == needle.size())
        return true;
    }
    return false;
  }

  // Whether the anonymiser finds a name in the reading.
  bool found_in(std::string_view text, Reading reading) const {
    const std::string read = read_as(text, reading);
    return redact(read, redactor) != read;
  }
};

}  // namespace

std::string blanked_as(std::string_view text, EntryForm form) {
  return form == EntryForm::Json ? blank_json_credentials(text) : blank_credentials(text);
}

std::string read_as(std::string_view text, Reading reading) {
  const std::string_view from_second = text.substr(std::min<std::size_t>(1, text.size()));
  switch (reading) {
    case Reading::NulsDropped: return without_nuls(unicode::lossy_utf8(text));
    case Reading::Utf16LittleFromFirst:
      return without_nuls(unicode::lossy_utf16(text, unicode::Utf16Order::Little));
    case Reading::Utf16LittleFromSecond:
      return without_nuls(unicode::lossy_utf16(from_second, unicode::Utf16Order::Little));
    case Reading::Utf16BigFromFirst:
      return without_nuls(unicode::lossy_utf16(text, unicode::Utf16Order::Big));
    case Reading::Utf16BigFromSecond:
      return without_nuls(unicode::lossy_utf16(from_second, unicode::Utf16Order::Big));
    case Reading::Swapped:
      return without_nuls(
          unicode::lossy_utf16(utf16_big_endian(text), unicode::Utf16Order::Little));
  }
  return {};
}

bool needs_ascii(const RedactRule& rule) {
  return std::ranges::any_of(rule.needle, [](char32_t c) {
    return c < 0x80 && c != U'i' && c != U'k';
  });
}

std::optional<Reading> revealing_reading(std::string_view text, EntryForm form,
                                         const Redactor& redactor,
                                         std::optional<std::string_view> made_from,
                                         Shortcuts shortcuts) {
  if (shortcuts == Shortcuts::None)
    made_from.reset();
  if (text.empty())
    return std::nullopt;
  const bool holds_nul = text.find('\0') != std::string_view::npos;
  const bool valid_utf8 = unicode::is_valid_utf8(text);
  // The text itself, the reading most readers take (a stored text is valid UTF-8 already): a
  // JSON copy is read as the JSON document it is. Any other reading is no JSON document.
  if (!holds_nul && valid_utf8) {
    if (!own_text_kept(text, form, redactor, made_from))
      return Reading::NulsDropped;
  } else if (!passes_keep(read_as(text, Reading::NulsDropped), EntryForm::Text, redactor)) {
    return Reading::NulsDropped;
  }

  // A reading without a run of ASCII as long as every credential, address, home form and name
  // rule that needs ASCII asks for is searched only for the names in other scripts. A UTF-16
  // one holds ASCII only where the text holds a 00 byte.
  const std::size_t shortest = shortcuts == Shortcuts::None ? 0 : shortest_ascii_run(redactor);
  const OtherScriptNames names(redactor);
  const auto reveals = [&](Reading reading, std::size_t ascii_run, auto may_hold_name) {
    if (ascii_run >= shortest)
      return !passes_keep(read_as(text, reading), EntryForm::Text, redactor);
    return !names.empty() && may_hold_name() && names.found_in(text, reading);
  };
  for (const Reading reading : {Reading::Utf16LittleFromFirst, Reading::Utf16LittleFromSecond,
                                Reading::Utf16BigFromFirst, Reading::Utf16BigFromSecond}) {
    const auto order = reading == Reading::Utf16BigFromFirst ||
                               reading == Reading::Utf16BigFromSecond
                           ? unicode::Utf16Order::Big
                           : unicode::Utf16Order::Little;
    const std::string_view bytes =
        reading == Reading::Utf16LittleFromSecond || reading == Reading::Utf16BigFromSecond
            ? text.substr(std::min<std::size_t>(1, text.size()))
            : text;
    const std::size_t ascii_run = holds_nul ? utf16_ascii_run(bytes, order, shortest) : 0;
    if (reveals(reading, ascii_run, [&] { return names.utf16_may_hold_one(bytes, order); }))
      return reading;
  }

  // The swapped reading decodes the text's characters (a stored text is valid UTF-8 already).
  const std::string made_valid = valid_utf8 ? std::string() : unicode::lossy_utf8(text);
  const std::string_view valid = valid_utf8 ? text : std::string_view(made_valid);
  if (reveals(Reading::Swapped, swapped_ascii_run(valid, shortest),
              [&] { return names.swapped_may_hold_one(valid); }))
    return Reading::Swapped;
  return std::nullopt;
}

}  // namespace quol::report
