#include "manage/report/entry_names.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "host/unicode.hpp"
#include "manage/report/blanking.hpp"

namespace quol::report {

namespace {

// The anonymiser's output is a fixed point after one round for almost every name; a name whose
// replaced parts form a new name to replace takes another. The bound keeps a pathological set of
// names from looping.
constexpr int kNameRounds = 8;

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// One round: credential values blanked, anonymised, angle brackets dropped, control characters
// and "\" replaced, each component made plain.
std::string name_round(std::string_view name, const Redactor& redactor) {
  const std::string redacted = redact(blank_credentials(name), redactor);
  std::string cleaned;
  cleaned.reserve(redacted.size());
  for (char c : redacted) {
    if (c != '<' && c != '>')
      cleaned += is_control(c) || c == '\\' ? '_' : c;
  }
  std::string out;
  out.reserve(cleaned.size() + 2);
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = cleaned.find('/', start);
    out += plain_component(std::string_view(cleaned).substr(start, slash - start));
    if (slash == std::string::npos)
      return out;
    out += '/';
    start = slash + 1;
  }
}

}  // namespace

std::string without_control_characters(std::string_view text) {
  std::string out(text);
  std::replace_if(out.begin(), out.end(), is_control, '_');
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
