#include "manage/report/entry_names.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "host/unicode.hpp"
#include "manage/foundation/shown_text.hpp"
#include "manage/report/blanking.hpp"

namespace quol::report {

namespace {

// The anonymiser's output is a fixed point after one round for almost every name; a name whose
// replaced parts form a new name to replace takes another. The bound keeps a pathological set of
// names from looping.
constexpr int kNameRounds = 8;

// Characters that would act on a terminal or reorder a listing's text, and those a Windows file
// name cannot hold ("<" and ">" are dropped before, with the placeholders' brackets).
bool replaced_in_names(char32_t c) {
  return util::is_control_character(c) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == U'\\' || c == U':' || c == U'*' || c == U'?' ||
         c == U'"' || c == U'|';
}

// One round: anonymised, then characters replaced and each component made plain.
std::string name_round(std::string_view name, const Redactor& redactor) {
  const std::string cleaned =
      util::with_characters_replaced(anonymised_name(name, redactor), replaced_in_names);
  std::string out;
  out.reserve(cleaned.size() + 2);
  std::size_t begin = 0;
  while (true) {
    const std::size_t slash = cleaned.find('/', begin);
    out += plain_component(std::string_view(cleaned).substr(begin, slash - begin));
    if (slash == std::string::npos)
      return out;
    out += '/';
    begin = slash + 1;
  }
}

}  // namespace

std::string anonymised_name(std::string_view name, const Redactor& redactor) {
  std::string out = redact(blank_credentials(host::unicode::lossy_utf8(name)), redactor);
  std::erase_if(out, [](char c) { return c == '<' || c == '>'; });
  return out;
}

std::string plain_component(std::string_view text) {
  if (text.empty() || text == ".")
    return "_";
  if (text == "..")
    return "__";
  return std::string(text);
}

std::string safe_entry_name(std::string_view name, const Redactor& redactor) {
  std::string current = host::unicode::lossy_utf8(name);
  for (int round = 0; round < kNameRounds; ++round) {
    std::string next = name_round(current, redactor);
    if (next == current)
      break;
    current = std::move(next);
  }
  return current;
}

std::string take_unique_name(TakenNames& taken, std::string name) {
  if (taken.names.insert(name).second)
    return name;
  const std::size_t slash = name.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot <= base)
    dot = name.size();
  const std::string_view stem = std::string_view(name).substr(0, dot);
  const std::string_view extension = std::string_view(name).substr(dot);
  // Numbers below the remembered one are all taken already: each try past them either succeeds
  // or meets a name that an earlier entry holds, which no other name can be numbered into.
  std::uint64_t& number = taken.next_number.try_emplace(name, 2).first->second;
  while (true) {
    std::string candidate = fmt::format("{}-{}{}", stem, number, extension);
    ++number;
    if (taken.names.insert(candidate).second)
      return candidate;
  }
}

}  // namespace quol::report
