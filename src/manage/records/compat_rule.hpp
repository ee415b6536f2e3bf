// The records of a compatibility rules file (`compat-rules.json`): one `Rule` names what it is
// about (`Matcher`s) and what it does (`RuleAction`). Rules are the one record that refuses keys
// it does not declare. Each rule is read from its own generic JSON value; the file's `format`
// and `rules` members, its limits and how a failing rule is reported belong to the rule reader.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "manage/formats/json_record.hpp"

namespace quol::records {

enum class RuleAction : std::uint8_t { Warn, Late, Disable };

// Which file a rule came from: the game folder's or the stored profile's. Set by the rule
// reader, never read from or written to JSON.
enum class RuleSource : std::uint8_t { Game, Profile };

// What a rule's subject or condition names, by kind: a DLL module name or pattern, an engine's
// name, "<engine>:<mod id>", or a hooked symbol.
enum class MatcherKind : std::uint8_t { Module, Engine, Mod, Symbol };

// Written as an object with one member, the kind's name, whose value is the text.
struct Matcher {
  MatcherKind kind = MatcherKind::Module;
  std::string text;

  bool operator==(const Matcher&) const = default;
};

struct Rule {
  std::string id;
  std::vector<Matcher> when;
  RuleAction action = RuleAction::Warn;
  std::optional<Matcher> subject;
  std::string message;
  RuleSource source = RuleSource::Game;  // not a JSON key

  bool operator==(const Rule&) const = default;
};

}  // namespace quol::records

namespace quol::json {

template <>
struct EnumNames<records::RuleAction> {
  static constexpr std::array<std::string_view, 3> names = {"warn", "late", "disable"};
};

template <>
struct EnumNames<records::MatcherKind> {
  static constexpr std::array<std::string_view, 4> names = {"module", "engine", "mod", "symbol"};
};

// A matcher names its kind and carries a text: the bare name of a kind is refused ("invalid
// type: unit variant, expected newtype variant").
template <>
struct Codec<records::Matcher> {
  static bool read(Reader& r, records::Matcher& out);
  static void write(Writer& w, const records::Matcher& value);
};

template <>
struct RecordOf<records::Rule> {
  using R = records::Rule;
  static constexpr std::string_view name = "Rule";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      required("id", &R::id),
      defaulted("when", &R::when),
      required("action", &R::action),
      optional("subject", &R::subject),
      defaulted("message", &R::message),
  };
};

}  // namespace quol::json
