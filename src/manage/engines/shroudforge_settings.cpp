/*
 * Turns the members of a settings object into records and decides whether they are acceptable.
 * Data flows from `settings_in_file_order`, which builds each record through `setting_from_json`,
 * to `check_setting_metadata` for one record and then `check_enabled_when` for the whole list.
 * That order matters: the last step dereferences condition members that only the metadata check
 * has proved present. A setting's type is never stored but derived from its value on each use, so
 * widening a value also changes how its option keys are read.
 */
#include "manage/engines/shroudforge_settings.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

namespace quol::shroudforge {

namespace {

// Kept unsigned so that unsigned magnitudes can be compared with it, and one can be added, without
// signed overflow.
constexpr std::uint64_t kI64Max =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Integers beyond 2^53 may be rounded here, since a double cannot hold them all exactly.
std::optional<double> as_double(const json::Value& value) {
  if (const auto* d = value.as_double())
    return *d;
  if (const auto* u = value.as_u64())
    return static_cast<double>(*u);
  if (const auto* i = value.as_i64())
    return static_cast<double>(*i);
  return std::nullopt;
}

// An optional sign and ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  const bool negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-')
    text.remove_prefix(1);
  // A lone sign is empty by now, and a second sign as in "+-5" fails the digit test.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Read unsigned because the magnitude of the smallest signed value, 9223372036854775808, does
  // not fit a signed 64-bit integer.
  std::uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || ptr != text.data() + text.size())
    return std::nullopt;
  if (negative) {
    if (magnitude > kI64Max + 1)
      return std::nullopt;
    // The smallest value is returned directly, as its magnitude cannot be cast to a positive
    // signed value and then negated.
    return magnitude == kI64Max + 1 ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kI64Max)
    return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

Error invalid_metadata(std::string_view key) {
  return util::invalid_argument(fmt::format("setting {} has invalid metadata", key));
}

// Refuses null and objects, including an object member without `value`, which `setting_from_json`
// takes whole as a short-form value.
bool is_settable_kind(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::Bool:
    case json::Kind::Int:
    case json::Kind::UInt:
    case json::Kind::Double:
    case json::Kind::String:
    case json::Kind::Array:
      return true;
    default:
      return false;
  }
}

// Widens a whole-number setting whose option keys are all finite decimals and not all integers.
bool widen(ShroudForgeSetting& setting) {
  // A list counts as a whole-number setting when its first element is an integer. For example,
  // value 1 with option keys "0.5" and "1" becomes 1.0, while keys "1" and "2" leave it alone.
  if (!setting.options || setting.options->as_object()->empty() ||
      setting_type(setting.value) != SettingType::Integer)
    return false;
  bool any_non_integer = false;
  for (const json::Member& option : *setting.options->as_object()) {
    const auto d = parse_decimal(option.key);
    // One key such as "abc" or "inf" stops the widening; the setting stays an integer and
    // `check_setting_metadata` then refuses that key.
    if (!d || !std::isfinite(*d))
      return false;
    // Spelling decides, not the numeric value: "1.0" and "1e3" count as non-integers, as do whole
    // numbers outside 64 bits.
    if (!parse_i64(option.key))
      any_non_integer = true;
  }
  if (!any_non_integer)
    return false;
  if (setting.value.is_number()) {
    setting.value = json::Value(*as_double(setting.value));
  } else if (json::Array* list = setting.value.as_array()) {
    // A list with a non-number among its elements stays as it is, so its type is still integer and
    // its decimal option keys are refused later.
    if (std::ranges::all_of(*list, [](const json::Value& v) { return v.is_number(); })) {
      for (json::Value& element : *list)
        element = json::Value(*as_double(element));
    }
  }
  return true;
}

// Whether `equals` fits the target's value type.
bool fits_type(const json::Value& equals, const ShroudForgeSetting& target) {
  const json::Value& value = target.value;
  // No `equals` fits a list, so a condition can never depend on a list setting.
  if (value.as_array() != nullptr)
    return false;
  if (value.as_bool() != nullptr)
    return equals.as_bool() != nullptr;
  if (value.is_number()) {
    // An integer target accepts only integers, so 1.5 is refused, whereas a number target accepts
    // integers too.
    if (setting_type(value) == SettingType::Integer)
      return is_i64_integer(equals);
    return equals.is_number();
  }
  return equals.as_string() != nullptr;
}

}  // namespace

bool is_i64_integer(const json::Value& value) {
  if (value.as_i64() != nullptr)
    return true;
  const auto* u = value.as_u64();
  // An unsigned value above the signed maximum is not an integer here, so `setting_type` classes
  // it as a number.
  return u != nullptr && *u <= kI64Max;
}

SettingType setting_type(const json::Value& value) {
  const json::Value* probe = &value;
  if (const json::Array* list = value.as_array()) {
    if (list->empty())
      return SettingType::String;
    probe = &list->front();
    if (probe->as_bool() == nullptr && !probe->is_number())
      return SettingType::String;
  }
  if (probe->as_bool() != nullptr)
    return SettingType::Boolean;
  // Tested before the general number test, which would otherwise claim integers as well.
  if (is_i64_integer(*probe))
    return SettingType::Integer;
  if (probe->is_number())
    return SettingType::Number;
  return SettingType::String;
}

std::optional<double> parse_decimal(std::string_view text) {
  std::string_view body = text;
  // `std::from_chars` accepts a minus but no leading plus, so one plus is removed first.
  if (body.starts_with('+'))
    body.remove_prefix(1);
  // Without the last test "+-1" would pass as -1 once its plus is gone.
  if (body.empty() || body.starts_with('+') || (body.starts_with('-') && text.starts_with('+')))
    return std::nullopt;
  double value = 0;
  const auto [ptr, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // The whole text must be used, so "1.5x" is refused. This also holds for out-of-range input,
  // where the pointer still marks the end of the matched number.
  if (ptr != body.data() + body.size())
    return std::nullopt;
  // `std::from_chars` leaves `value` untouched when out of range, so `strtod` supplies the result:
  // "1e999" gives infinity, a far too small number gives zero or nearly zero.
  if (ec == std::errc::result_out_of_range)
    return std::strtod(std::string(body).c_str(), nullptr);
  if (ec != std::errc())
    return std::nullopt;
  return value;
}

ShroudForgeSetting setting_from_json(std::string key, const json::Value& value) {
  ShroudForgeSetting setting;
  setting.key = std::move(key);
  const json::Value* inner = value.as_object() ? value.find("value") : nullptr;
  if (inner == nullptr) {
    setting.value = value;
    setting.short_form = true;
    return setting;
  }
  setting.value = *inner;
  // These readers treat a member of the wrong type as absent rather than as an error.
  const auto text = [&](std::string_view name) -> std::optional<std::string> {
    const json::Value* v = value.find(name);
    if (v != nullptr && v->as_string() != nullptr)
      return *v->as_string();
    return std::nullopt;
  };
  const auto number = [&](std::string_view name) -> std::optional<double> {
    const json::Value* v = value.find(name);
    return v != nullptr ? as_double(*v) : std::nullopt;
  };
  const auto length = [&](std::string_view name) -> std::optional<std::uint64_t> {
    const json::Value* v = value.find(name);
    if (v != nullptr && v->as_u64() != nullptr)
      return *v->as_u64();
    return std::nullopt;
  };
  setting.label = text("label");
  setting.description = text("description");
  setting.control = text("control");
  // A text `applyAt` wins over `restartRequired`; with neither, the default "restart" stays.
  // `check_setting_metadata` later refuses the two if they contradict each other.
  if (auto apply_at = text("applyAt")) {
    setting.apply_at = std::move(*apply_at);
  } else if (const json::Value* restart = value.find("restartRequired");
             restart != nullptr && restart->as_bool() != nullptr) {
    setting.apply_at = *restart->as_bool() ? "restart" : "live";
  }
  setting.min = number("min");
  setting.max = number("max");
  setting.step = number("step");
  if (const json::Value* options = value.find("options");
      options != nullptr && options->as_object() != nullptr) {
    // Sorting a copy loses the file's order, which `settings_in_file_order` records separately in
    // `option_order`.
    json::Value sorted = *options;
    json::sort_members(*sorted.as_object());
    setting.options = std::move(sorted);
  }
  setting.min_length = length("minLength");
  setting.max_length = length("maxLength");
  // Copied whatever its shape; `check_setting_metadata` tests that it is a usable condition.
  if (const json::Value* condition = value.find("enabledWhen"))
    setting.enabled_when = *condition;
  return setting;
}

std::optional<json::Value> read_option_key(const ShroudForgeSetting& setting,
                                           std::string_view key) {
  // For a list setting this is the type of its first element, so each key is read as a possible
  // element, not as a list.
  switch (setting_type(setting.value)) {
    case SettingType::Boolean:
      // Every key can be read as a boolean: "yes" gives false, not a failure.
      return json::Value(key == "true");
    case SettingType::Integer:
      if (const auto i = parse_i64(key))
        return json::Value(*i);
      return std::nullopt;
    case SettingType::Number:
      // A non-finite key such as "inf" yields a JSON null, which still counts as readable, unlike
      // the empty result for text that is no number.
      if (const auto d = parse_decimal(key))
        return std::isfinite(*d) ? json::Value(*d) : json::Value(nullptr);
      return std::nullopt;
    case SettingType::String:
      break;
  }
  return json::Value(std::string(key));
}

std::vector<ShroudForgeSetting> settings_in_file_order(const json::Value& settings,
                                                       const jsonc::JsoncNode& root) {
  std::vector<ShroudForgeSetting> out;
  const json::Object* members = settings.as_object();
  if (members == nullptr)
    return out;
  const jsonc::JsoncNode* node = jsonc::object_get(root, "settings");
  const std::vector<jsonc::JsoncMember>* file_members = node ? node->as_object() : nullptr;
  // The keys are views into the parsed tree, so the map is valid only while `root` lives.
  std::map<std::string_view, std::size_t> position;
  if (file_members != nullptr) {
    // `try_emplace` keeps the first position when a key is repeated in the file.
    for (std::size_t i = 0; i < file_members->size(); ++i)
      position.try_emplace((*file_members)[i].key, i);
  }
  std::vector<std::pair<std::size_t, ShroudForgeSetting>> ordered;
  for (const json::Member& member : *members) {
    ShroudForgeSetting setting = setting_from_json(member.key, member.value);
    if (!setting.short_form && file_members != nullptr) {
      const jsonc::JsoncNode* setting_node = jsonc::object_get(*node, member.key);
      const jsonc::JsoncNode* options =
          setting_node ? jsonc::object_get(*setting_node, "options") : nullptr;
      if (options != nullptr && options->as_object() != nullptr) {
        std::set<std::string_view> seen;
        for (const jsonc::JsoncMember& option : *options->as_object()) {
          // A repeated option key is listed once, at its first place.
          if (seen.insert(option.key).second)
            setting.option_order.push_back(option.key);
        }
      }
    }
    const auto found = position.find(member.key);
    // Keys without a position get the largest index and so sort last. With "b" before "a" in the
    // file, "a" gets 1 and "b" gets 0, and "b" comes out first.
    ordered.emplace_back(
        found == position.end() ? std::numeric_limits<std::size_t>::max() : found->second,
        std::move(setting));
  }
  // Stability keeps settings that share the largest index in the order of the converted object.
  std::ranges::stable_sort(ordered, {}, &std::pair<std::size_t, ShroudForgeSetting>::first);
  out.reserve(ordered.size());
  for (auto& entry : ordered)
    out.push_back(std::move(entry.second));
  return out;
}

Result<bool> check_setting_metadata(ShroudForgeSetting& setting, const json::Value& raw,
                                    CapabilityFlags flags) {
  // Must come before the option keys are read below: with value 1 still an integer, the key "0.5"
  // would be refused.
  const bool widened = widen(setting);
  if (!is_settable_kind(setting.value))
    return std::unexpected(invalid_metadata(setting.key));
  if (setting.apply_at != "restart" && setting.apply_at != "live")
    return std::unexpected(invalid_metadata(setting.key));
  // Both members may be given only if they agree: `applyAt` "live" with `restartRequired` true is
  // refused.
  if (const json::Value* restart = raw.find("restartRequired");
      restart != nullptr && restart->as_bool() != nullptr &&
      *restart->as_bool() != (setting.apply_at == "restart"))
    return std::unexpected(invalid_metadata(setting.key));
  const bool has_options = setting.options && !setting.options->as_object()->empty();
  if (setting.value.as_array() != nullptr && !has_options)
    return std::unexpected(invalid_metadata(setting.key));
  // Looks at the raw member because `setting_from_json` drops options that are not an object, so
  // the record alone would not show them.
  if (const json::Value* options = raw.find("options");
      options != nullptr && (options->as_object() == nullptr || options->as_object()->empty()))
    return std::unexpected(invalid_metadata(setting.key));
  if (setting.options) {
    for (const json::Member& option : *setting.options->as_object()) {
      // Each key must be readable as the setting's type, and each option's value must be text.
      if (!read_option_key(setting, option.key) || option.value.as_string() == nullptr)
        return std::unexpected(invalid_metadata(setting.key));
    }
  }
  // Establishes what `check_enabled_when` relies on when it dereferences `setting` and `equals`
  // without testing them.
  if (setting.enabled_when) {
    const json::Value* target = setting.enabled_when->find("setting");
    if (setting.enabled_when->as_object() == nullptr || target == nullptr ||
        target->as_string() == nullptr || setting.enabled_when->find("equals") == nullptr)
      return std::unexpected(invalid_metadata(setting.key));
  }
  // With runtime but no patch capability a setting applies live even if `apply_at` is "restart";
  // with both, only "live" ones do.
  if (flags.runtime)
    setting.applies_live = !flags.patch || setting.apply_at == "live";
  else
    setting.applies_live = false;
  return widened;
}

Result<void> check_enabled_when(const std::vector<ShroudForgeSetting>& settings) {
  // Holds views of the keys in `settings`; if a key occurs twice, the first setting is the one
  // conditions refer to.
  std::map<std::string_view, std::size_t> by_key;
  for (std::size_t i = 0; i < settings.size(); ++i)
    by_key.try_emplace(settings[i].key, i);
  // The index of the setting a condition names; only called for checked conditions.
  const auto target_of = [&](const ShroudForgeSetting& setting) -> std::optional<std::size_t> {
    const auto found = by_key.find(*setting.enabled_when->find("setting")->as_string());
    if (found == by_key.end())
      return std::nullopt;
    return found->second;
  };

  for (const ShroudForgeSetting& setting : settings) {
    if (!setting.enabled_when)
      continue;
    const std::string& named = *setting.enabled_when->find("setting")->as_string();
    const auto target_index = target_of(setting);
    if (!target_index)
      return std::unexpected(util::invalid_argument(
          fmt::format("ShroudForge would refuse setting {}: enabledWhen names unknown setting {}",
                      setting.key, named)));
    const ShroudForgeSetting& target = settings[*target_index];
    const json::Value& equals = *setting.enabled_when->find("equals");
    bool fits = fits_type(equals, target);
    // A target with options also needs `equals` to be one of its keys, read as the target's type:
    // keys "1" and "2" refuse an `equals` of 3.
    if (fits && target.options) {
      fits = std::ranges::any_of(*target.options->as_object(), [&](const json::Member& option) {
        const auto key = read_option_key(target, option.key);
        return key && *key == equals;
      });
    }
    if (!fits)
      return std::unexpected(util::invalid_argument(fmt::format(
          "ShroudForge would refuse setting {}: enabledWhen equals must match {}'s type and "
          "options",
          setting.key, target.key)));
  }

  // Marks settings whose chain is known to end, so later walks stop on reaching one.
  std::vector<bool> settled(settings.size(), false);
  for (std::size_t start = 0; start < settings.size(); ++start) {
    if (!settings[start].enabled_when)
      continue;
    // Marks this walk only. A setting has at most one condition, so the chain is a single path,
    // and meeting a marked setting again proves a cycle: a to b to a stops on the second a.
    std::vector<bool> on_walk(settings.size(), false);
    std::vector<std::size_t> walked;
    std::size_t at = start;
    while (true) {
      if (settled[at])
        break;
      // The error names the setting where the walk began, which may merely lead into the cycle.
      if (on_walk[at])
        return std::unexpected(util::invalid_argument(
            fmt::format("ShroudForge would refuse setting {}: enabledWhen has a dependency cycle",
                        settings[start].key)));
      on_walk[at] = true;
      walked.push_back(at);
      if (!settings[at].enabled_when)
        break;
      // The target surely exists, as the loop above has already returned for any unknown name.
      at = *target_of(settings[at]);
    }
    for (std::size_t i : walked)
      settled[i] = true;
  }
  return {};
}

}  // namespace quol::shroudforge
