// The framework runtime's hook report `quol/state/hooks.json`: `HooksState` and its parts, read
// only (the runtime inside the game writes the file; nothing here writes it).
//
// Declared once for the record layer. No key is required: optional keys read an absent key or
// null as none, defaulted keys read an absent key as the default and refuse null, lenient keys
// read both as the default (empty text, false, `OverlapKind::Other`). Undeclared keys are passed
// over at every level; a key given twice refuses the whole report. Each record but
// `ForeignSymbol` may also be written as an array of its values in key order. A `ForeignSymbol`
// carries its destination's keys at its own level (a flattened `ForeignDest`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "manage/formats/json_record.hpp"
#include "manage/foundation/error.hpp"
#include "manage/records/enums.hpp"

namespace quol {

// Where foreign code met at a hooked place lies.
struct ForeignDest {
  std::string module;  // a name or a path; empty when absent
  std::string offset;
  std::optional<std::string> address;
  bool own = false;  // the framework's own code
  bool in_place = false;
  bool operator==(const ForeignDest&) const = default;
};

// A symbol at which code of another module was found, with that code's destination.
struct ForeignSymbol {
  std::string symbol;
  std::string rva;
  ForeignDest dest;
  bool operator==(const ForeignSymbol&) const = default;
};

// One hook held at a target.
struct HookLink {
  std::string owner;
  std::string kind;  // free text
  std::int64_t priority = 0;
  std::string label;
  bool operator==(const HookLink&) const = default;
};

// A hooked game function.
struct HookTarget {
  std::string rva;
  std::optional<std::string> symbol;
  std::string label;
  std::vector<HookLink> links;
  std::optional<ForeignDest> foreign_before;
  std::optional<ForeignDest> foreign_over;
  bool operator==(const HookTarget&) const = default;
};

// A symbol that another loader also hooks.
struct Overlap {
  std::string symbol;
  std::string rva;
  OverlapKind kind = OverlapKind::Other;
  std::optional<ForeignDest> foreign;
  std::vector<std::string> owners;
  std::optional<std::string> hook;
  bool operator==(const Overlap&) const = default;
};

// One rule built into the framework's core; its `action` is free text.
struct CoreRule {
  std::string id;
  std::string action;
  bool applied = false;
  std::string message;
  bool operator==(const CoreRule&) const = default;
};

// The whole report.
struct HooksState {
  std::uint32_t format = 0;
  std::optional<std::string> quol;
  std::optional<std::string> phase;
  bool world_checked = false;
  std::optional<std::string> generated;
  std::vector<HookTarget> targets;
  std::vector<ForeignSymbol> foreign;
  std::optional<std::vector<Overlap>> overlaps;  // none and an empty list differ
  std::vector<CoreRule> rules;
  bool operator==(const HooksState&) const = default;
};

namespace records {

// The report held in the bytes, or the JSON reader's error (code Parse, its message with the line
// and column where reading stopped). Does not look at `format`.
Result<HooksState> hooks_state_from_slice(std::string_view bytes);

}  // namespace records

}  // namespace quol

namespace quol::json {

template <>
struct RecordOf<ForeignDest> {
  using R = ForeignDest;
  static constexpr std::string_view name = "ForeignDest";
  static constexpr auto fields = std::tuple{
      lenient("module", &R::module),      lenient("offset", &R::offset),
      optional("address", &R::address),   lenient("own", &R::own),
      defaulted("inPlace", &R::in_place),
  };
};

template <>
struct RecordOf<ForeignSymbol> {
  using R = ForeignSymbol;
  static constexpr std::string_view name = "ForeignSymbol";
  static constexpr auto fields = std::tuple{
      lenient("symbol", &R::symbol),
      lenient("rva", &R::rva),
      flatten(&R::dest),
  };
};

template <>
struct RecordOf<HookLink> {
  using R = HookLink;
  static constexpr std::string_view name = "HookLink";
  static constexpr auto fields = std::tuple{
      lenient("owner", &R::owner),
      lenient("kind", &R::kind),
      defaulted("priority", &R::priority),
      lenient("label", &R::label),
  };
};

template <>
struct RecordOf<HookTarget> {
  using R = HookTarget;
  static constexpr std::string_view name = "HookTarget";
  static constexpr auto fields = std::tuple{
      lenient("rva", &R::rva),
      optional("symbol", &R::symbol),
      lenient("label", &R::label),
      defaulted("links", &R::links),
      optional("foreignBefore", &R::foreign_before),
      optional("foreignOver", &R::foreign_over),
  };
};

template <>
struct RecordOf<Overlap> {
  using R = Overlap;
  static constexpr std::string_view name = "Overlap";
  static constexpr auto fields = std::tuple{
      lenient("symbol", &R::symbol),    lenient("rva", &R::rva),         lenient("kind", &R::kind),
      optional("foreign", &R::foreign), defaulted("owners", &R::owners), optional("hook", &R::hook),
  };
};

template <>
struct RecordOf<CoreRule> {
  using R = CoreRule;
  static constexpr std::string_view name = "CoreRule";
  static constexpr auto fields = std::tuple{
      lenient("id", &R::id),
      lenient("action", &R::action),
      lenient("applied", &R::applied),
      lenient("message", &R::message),
  };
};

template <>
struct RecordOf<HooksState> {
  using R = HooksState;
  static constexpr std::string_view name = "HooksState";
  static constexpr auto fields = std::tuple{
      defaulted("format", &R::format),      optional("quol", &R::quol),
      optional("phase", &R::phase),         defaulted("worldChecked", &R::world_checked),
      optional("generated", &R::generated), defaulted("targets", &R::targets),
      defaulted("foreign", &R::foreign),    optional("overlaps", &R::overlaps),
      defaulted("rules", &R::rules),
  };
};

}  // namespace quol::json
