// ShroudForge package settings: the `settings` members of a package's `extended.mod.json`, read
// into `ShroudForgeSetting` records, and the checks ShroudForge makes of them.
//
// A member whose value is an object with a `value` member is a long-form setting (value, label,
// control, bounds, options, condition); anything else is a short-form setting whose member value
// is the value itself. A setting's type follows from its value. Package validation puts the
// settings into file order, checks each one's metadata (widening whole-number settings whose
// option keys are decimal numbers into number settings) and then the `enabledWhen` conditions
// between them. Pure functions over parsed values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/formats/json_value.hpp"
#include "manage/formats/jsonc.hpp"
#include "manage/foundation/error.hpp"

namespace quol::shroudforge {

// One setting of a package, owned by its package.
struct ShroudForgeSetting {
  std::string key;
  json::Value value;
  bool short_form = false;
  std::optional<std::string> label;
  std::optional<std::string> description;
  std::optional<std::string> control;
  std::string apply_at = "restart";  // "restart" or "live" once validated
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> step;
  std::optional<json::Value> options;     // an object, members in key order
  std::vector<std::string> option_order;  // option keys in file order (long form only)
  std::optional<std::uint64_t> min_length;
  std::optional<std::uint64_t> max_length;
  std::optional<json::Value> enabled_when;
  bool applies_live = false;
  bool operator==(const ShroudForgeSetting&) const = default;
};

enum class SettingType { Boolean, Integer, Number, String };

// The type of a value: a boolean; an integer within the signed 64-bit range; any other number;
// a list by its first element (string when empty or neither of the three); anything else string.
SettingType setting_type(const json::Value& value);
// Whether a value is an integer within the signed 64-bit range.
bool is_i64_integer(const json::Value& value);

// The setting a `settings` member stands for (`applies_live` false, `option_order` empty).
ShroudForgeSetting setting_from_json(std::string key, const json::Value& value);

// An option key read as a value of the setting's type: boolean (true only for "true"),
// integer (optional sign and digits within 64 bits), number (a decimal reading; null when not
// finite) or the key itself; nothing when it cannot be read.
std::optional<json::Value> read_option_key(const ShroudForgeSetting& setting, std::string_view key);

// A text read as a double the usual way (sign, fraction, exponent, infinity and not-a-number
// words); nothing when it is no such number.
std::optional<double> parse_decimal(std::string_view text);

// The settings of a converted `settings` object in file order: each gets the position of its key's
// first occurrence in the parsed `settings` node (the last `settings` member of `root`), keys
// without one last; long-form settings get their `option_order` from the same node.
std::vector<ShroudForgeSetting> settings_in_file_order(const json::Value& settings,
                                                       const jsonc::JsoncNode& root);

// The capabilities that decide whether settings apply while the game runs.
struct CapabilityFlags {
  bool runtime = false;  // "runtime-register-dll" or "runtime"
  bool patch = false;    // "patch"
};

// Checks one setting's metadata, widening it first when its options need decimal numbers; sets
// `applies_live`. `raw` is the setting's member value. Returns whether it was widened, or the
// InvalidArgument "setting {key} has invalid metadata".
Result<bool> check_setting_metadata(ShroudForgeSetting& setting, const json::Value& raw,
                                    CapabilityFlags flags);

// The `enabledWhen` conditions of the settings (file order): each names an existing setting,
// its `equals` fits that setting's type and options, and no chain of conditions is a cycle.
Result<void> check_enabled_when(const std::vector<ShroudForgeSetting>& settings);

}  // namespace quol::shroudforge
