// Fuzzes the compatibility rules reader: any bytes give rules and messages without failing, and
// every accepted rule keeps the limits the reader promises (id form and length, conditions,
// matcher texts and module patterns, mod keys, message length, the subject of late and disable),
// ids are unique, and at most 512 rules come out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/unicode.hpp"
#include "jsonc_support.hpp"
#include "manage/compat/rules.hpp"

namespace {

using quol::fuzz::check;

void check_matcher(const quol::records::Matcher& m) {
  using quol::records::MatcherKind;
  const std::size_t chars = quol::host::unicode::scalar_count(m.text);
  check(!m.text.empty() && chars <= 260, "matcher text");
  if (m.kind == MatcherKind::Module && m.text.find_first_of("*?") != std::string::npos)
    check(chars <= 64 && std::ranges::count(m.text, '*') <= 4, "pattern limits");
  if (m.kind == MatcherKind::Mod)
    check(m.text.find(':') != std::string::npos, "mod key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quol;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const compat::ParsedRules parsed = compat::parse_rules(bytes, compat::RuleSource::Profile);
  check(parsed.rules.size() <= 512, "rule count");
  for (std::size_t i = 0; i < parsed.rules.size(); ++i) {
    const compat::Rule& rule = parsed.rules[i];
    check(!rule.id.empty() && rule.id.size() <= 128, "id length");
    check(std::ranges::all_of(rule.id,
                              [](char c) {
                                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                       (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' ||
                                       c == ':';
                              }),
          "id characters");
    check(rule.when.size() <= 8, "conditions");
    check(host::unicode::scalar_count(rule.message) <= 2000, "message length");
    check(rule.action == compat::RuleAction::Warn || rule.subject.has_value(), "subject");
    check(rule.source == compat::RuleSource::Profile, "source");
    for (const auto& m : rule.when)
      check_matcher(m);
    if (rule.subject)
      check_matcher(*rule.subject);
    for (std::size_t j = 0; j < i; ++j)
      check(parsed.rules[j].id != rule.id, "unique ids");
  }
  for (const std::string& message : parsed.messages)
    check(!message.empty(), "message");
  return 0;
}
